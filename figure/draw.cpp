// The one drawing routine behind the PNG, SVG and PDF figures.
//
// Everything is laid out in units of a reference figure 800 x 500 units
// large, scaled to the surface by the smaller of the two ratios, so text and
// lines keep their size relative to the figure in every format and size;
// the extra room of a figure wider or taller than 8:5 goes to the plots.
//
// The image is drawn as cells, not smoothed: each grid cell is a flat block
// centred on its frequency and velocity, so the figure shows the grid's true
// resolution and the picked points sit on the cells they were read from.
// The axes span exactly the analysis limits, so the outer cells show half.
#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "figure/figure.h"

namespace sorvane {

double textWidth(cairo_t *cr, const std::string &text) {
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text.c_str(), &extents);
    return extents.x_advance;
}

// Height of the digits and capitals of the current font.
double capHeight(cairo_t *cr) {
    cairo_text_extents_t extents;
    cairo_text_extents(cr, "0", &extents);
    return extents.height;
}

// Text anchored at (x, y): across, 0 puts the anchor at the text's start,
// 0.5 at its middle, 1 at its end; down, 0 at the baseline, 0.5 at the
// middle of the capitals, 1 at their top. The text turns by angle (radians,
// counter-clockwise on the page) about the anchor.
void drawText(cairo_t *cr, double x, double y, const std::string &text, double across, double down,
              double angle) {
    const double width = textWidth(cr, text);
    const double height = capHeight(cr);
    cairo_save(cr);
    cairo_translate(cr, x, y);
    cairo_rotate(cr, -angle);
    cairo_move_to(cr, -across * width, down * height);
    cairo_show_text(cr, text.c_str());
    cairo_restore(cr);
}

namespace {

const char *const fontFamily = "DejaVu Sans";
constexpr double referenceWidth = 800.0;  // units
constexpr double referenceHeight = 500.0;

// Text sizes, line widths and distances in units.
constexpr double titleSize = 13.0;
constexpr double subtitleSize = 9.5;
constexpr double axisTitleSize = 11.0;
constexpr double tickSize = 9.5;
constexpr double legendSize = 9.0;
constexpr double lineLabelSize = 8.5;
constexpr double margin = 12.0;
constexpr double tickLength = 4.0;
constexpr double frameWidth = 1.0;

// Vector viewers may smooth an embedded image when they enlarge it; each
// cell becomes a block of this many pixels per side so that only the
// block's outer pixel can blur.
constexpr int vectorCellPixels = 8;

struct Box {
    double left, top, right, bottom;  // units
    double width() const { return right - left; }
    double height() const { return bottom - top; }
};

// Data ranges of a plot box; y grows upward unless timeDown.
struct Axes {
    Box box;
    double xLow, xHigh;  // data at the left and right edges
    double yLow, yHigh;  // data at the bottom and top edges (top and bottom when timeDown)
    bool timeDown = false;
};

double toX(const Axes &axes, double x) {
    return axes.box.left + (x - axes.xLow) / (axes.xHigh - axes.xLow) * axes.box.width();
}

double toY(const Axes &axes, double y) {
    const double t = (y - axes.yLow) / (axes.yHigh - axes.yLow) * axes.box.height();
    return axes.timeDown ? axes.box.top + t : axes.box.bottom - t;
}

struct Point {
    double x, y;
};

// On a raster, box edges on whole pixels keep the frames crisp (two pixels
// wide in the default PNG); vector surfaces have no pixel grid.
Box snapped(const Box &box, double scale, bool raster) {
    if (!raster) return box;
    auto snap = [scale](double v) { return std::round(v * scale) / scale; };
    return Box{snap(box.left), snap(box.top), snap(box.right), snap(box.bottom)};
}

// --- text

struct FontFaceDeleter {
    void operator()(cairo_font_face_t *face) const { cairo_font_face_destroy(face); }
};
using FontFace = std::unique_ptr<cairo_font_face_t, FontFaceDeleter>;

// cairo tells user data apart by the address of their key.
const cairo_user_data_key_t freeTypeKey = {};

// cairo calls this once it has finished with a face, which can be long
// after the drawing (its font caches keep faces); the face's own library
// goes, and the face with it.
void releaseFreeType(void *library) {
    FT_Done_FreeType(static_cast<FT_Library>(library));
}

// A length for a label: three significant digits, whole metres from 100 m.
std::string metresText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, value >= 100.0 ? "%.0f m" : "%.3g m", value);
    return text;
}

// --- axes

struct Ticks {
    std::vector<double> values;
    double step = 0.0;
    double widest = 0.0;  // widest label, units
};

// The densest round ticks whose labels keep apart: along x by their width
// plus a gap, along y by a few text heights.
Ticks fitTicks(cairo_t *cr, double low, double high, double length, bool horizontal) {
    Ticks ticks;
    for (int count = std::clamp(static_cast<int>(length / 24.0), 2, 30); count >= 2; --count) {
        ticks.values = niceTicks(low, high, count, ticks.step);
        ticks.widest = 0.0;
        for (double value : ticks.values)
            ticks.widest = std::max(ticks.widest, textWidth(cr, tickLabel(value, ticks.step)));
        const double spacing = ticks.values.size() > 1 ? length * ticks.step / (high - low) : length;
        const double needed = horizontal ? ticks.widest + 2.5 * tickSize : 4.2 * tickSize;
        if (spacing >= needed) break;
    }
    return ticks;
}

void strokeFrame(cairo_t *cr, const Box &box) {
    cairo_rectangle(cr, box.left, box.top, box.width(), box.height());
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, frameWidth);
    cairo_stroke(cr);
}

// Ticks and labels below the box, and the axis title under them.
void bottomAxis(cairo_t *cr, const Axes &axes, const Ticks &ticks, const std::string &title) {
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, frameWidth);
    cairo_set_font_size(cr, tickSize);
    const double labelTop = axes.box.bottom + tickLength + 3.0;
    for (double value : ticks.values) {
        const double x = toX(axes, value);
        cairo_move_to(cr, x, axes.box.bottom);
        cairo_line_to(cr, x, axes.box.bottom + tickLength);
        cairo_stroke(cr);
        drawText(cr, x, labelTop, tickLabel(value, ticks.step), 0.5, 1.0);
    }
    const double labelBottom = labelTop + capHeight(cr);
    cairo_set_font_size(cr, axisTitleSize);
    drawText(cr, (axes.box.left + axes.box.right) / 2.0, labelBottom + 6.0, title, 0.5, 1.0);
}

// Ticks and labels left of the box, the axis title turned upward beside them.
void leftAxis(cairo_t *cr, const Axes &axes, const Ticks &ticks, const std::string &title) {
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, frameWidth);
    cairo_set_font_size(cr, tickSize);
    const double labelRight = axes.box.left - tickLength - 3.0;
    for (double value : ticks.values) {
        const double y = toY(axes, value);
        cairo_move_to(cr, axes.box.left, y);
        cairo_line_to(cr, axes.box.left - tickLength, y);
        cairo_stroke(cr);
        drawText(cr, labelRight, y, tickLabel(value, ticks.step), 1.0, 0.5);
    }
    cairo_set_font_size(cr, axisTitleSize);
    drawText(cr, labelRight - ticks.widest - 7.0, (axes.box.top + axes.box.bottom) / 2.0, title, 0.5,
             0.0, pi / 2.0);
}

// Width a left axis needs beside its box: labels, gap and turned title.
double leftAxisWidth(const Ticks &ticks) {
    return tickLength + 3.0 + ticks.widest + 7.0 + axisTitleSize;
}

// Height a bottom axis needs below its box.
double bottomAxisHeight() {
    return tickLength + 3.0 + 0.73 * tickSize + 6.0 + 0.73 * axisTitleSize + 0.25 * axisTitleSize;
}

// --- the dispersion image

// Each cell's colour as every display computes it: the amplitude over its
// column's peak (or 1 when the peak is not above 1e-12), bent by the
// contrast curve, coloured by the map. Row 0 of the surface is vmax.
cairo_surface_t *cellImage(const Dispersion &dispersion, PaletteType palette, ContrastType contrast,
                           int cellPixels) {
    const int nf = dispersion.frequencyCount;
    const int nv = dispersion.velocityCount;
    cairo_surface_t *image = imageSurface(nf * cellPixels, nv * cellPixels);
    if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) return image;
    cairo_surface_flush(image);
    unsigned char *data = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    const std::vector<double> peaks = columnPeaks(dispersion);
    for (int r = 0; r < nv; ++r)
        for (int c = 0; c < nf; ++c) {
            const double q = dispersion.amplitude[cellIndex(nf, r, c)] / columnScale(peaks[c]);
            std::uint8_t red, green, blue;
            paletteRgb(palette, applyContrast(q, contrast), red, green, blue);
            const std::uint32_t pixel = (std::uint32_t{red} << 16) | (std::uint32_t{green} << 8) | blue;
            const int top = (nv - 1 - r) * cellPixels;
            for (int y = top; y < top + cellPixels; ++y) {
                auto *row = reinterpret_cast<std::uint32_t *>(data +
                                                              static_cast<std::ptrdiff_t>(y) * stride);
                std::fill(row + c * cellPixels, row + (c + 1) * cellPixels, pixel);
            }
        }
    cairo_surface_mark_dirty(image);
    return image;
}

// cairo's SVG surface embeds an image as a PNG of its own making, at zlib's
// default level with libpng's filter per row; given the PNG, it embeds that
// as it is. The pixels are the same either way.
void attachPng(cairo_surface_t *image) {
    const int width = cairo_image_surface_get_width(image);
    const int height = cairo_image_surface_get_height(image);
    const std::size_t rowPixels = static_cast<std::size_t>(cairo_image_surface_get_stride(image)) /
                                  sizeof(std::uint32_t);
    std::string png;
    try {
        png = encodePng(reinterpret_cast<const std::uint32_t *>(cairo_image_surface_get_data(image)),
                        width, height, rowPixels);
    } catch (const std::exception &) {
        return;  // cairo encodes the image itself
    }
    unsigned char *copy = static_cast<unsigned char *>(std::malloc(png.size()));
    if (!copy) return;  // cairo encodes the image itself
    std::memcpy(copy, png.data(), png.size());
    if (cairo_surface_set_mime_data(image, CAIRO_MIME_TYPE_PNG, copy, png.size(), std::free, copy) !=
        CAIRO_STATUS_SUCCESS)
        std::free(copy);
}

void drawDispersion(cairo_t *cr, const Axes &axes, const Dispersion &dispersion,
                    const FigureOptions &options) {
    const int nf = dispersion.frequencyCount;
    const int nv = dispersion.velocityCount;
    if (nf <= 0 || nv <= 0 || dispersion.amplitude.size() != static_cast<std::size_t>(nf) * nv) return;
    const int cellPixels = options.format == FigureFormat::Png ? 1 : vectorCellPixels;
    cairo_surface_t *image = cellImage(dispersion, options.palette, options.contrast, cellPixels);
    if (options.format == FigureFormat::Svg && cairo_surface_status(image) == CAIRO_STATUS_SUCCESS)
        attachPng(image);
    // Cell c is centred on fmin + c df; a single column or row fills the box.
    const double df = nf > 1 ? (dispersion.fmax - dispersion.fmin) / (nf - 1)
                             : dispersion.fmax - dispersion.fmin;
    const double dv = nv > 1 ? (dispersion.vmax - dispersion.vmin) / (nv - 1)
                             : dispersion.vmax - dispersion.vmin;
    const double left = nf > 1 ? dispersion.fmin - df / 2.0 : dispersion.fmin;
    const double top = nv > 1 ? dispersion.vmax + dv / 2.0 : dispersion.vmax;
    cairo_save(cr);
    cairo_rectangle(cr, axes.box.left, axes.box.top, axes.box.width(), axes.box.height());
    cairo_clip(cr);
    cairo_translate(cr, toX(axes, left), toY(axes, top));
    cairo_scale(cr, (toX(axes, left + df) - toX(axes, left)) / cellPixels,
                (toY(axes, top - dv) - toY(axes, top)) / cellPixels);
    cairo_set_source_surface(cr, image, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_rectangle(cr, 0, 0, nf * cellPixels, nv * cellPixels);
    cairo_fill(cr);
    cairo_restore(cr);
    cairo_surface_destroy(image);
}

// --- colour bar

void drawColourBar(cairo_t *cr, const Box &bar, const FigureOptions &options) {
    const int levels = 256;
    cairo_surface_t *ramp = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, levels);
    if (cairo_surface_status(ramp) == CAIRO_STATUS_SUCCESS) {
        cairo_surface_flush(ramp);
        unsigned char *data = cairo_image_surface_get_data(ramp);
        const int stride = cairo_image_surface_get_stride(ramp);
        for (int i = 0; i < levels; ++i) {
            const double value = static_cast<double>(levels - 1 - i) / (levels - 1);
            std::uint8_t red, green, blue;
            paletteRgb(options.palette, applyContrast(value, options.contrast), red, green, blue);
            *reinterpret_cast<std::uint32_t *>(data + static_cast<std::ptrdiff_t>(i) * stride) =
                (std::uint32_t{red} << 16) | (std::uint32_t{green} << 8) | blue;
        }
        cairo_surface_mark_dirty(ramp);
        cairo_save(cr);
        cairo_translate(cr, bar.left, bar.top);
        cairo_scale(cr, bar.width(), bar.height() / levels);
        cairo_set_source_surface(cr, ramp, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
        cairo_rectangle(cr, 0, 0, 1, levels);
        cairo_fill(cr);
        cairo_restore(cr);
    }
    cairo_surface_destroy(ramp);
    strokeFrame(cr, bar);

    const Axes axes{bar, 0.0, 1.0, 0.0, 1.0};
    cairo_set_font_size(cr, tickSize);
    const Ticks ticks = fitTicks(cr, 0.0, 1.0, bar.height(), false);
    cairo_set_line_width(cr, frameWidth);
    const double labelLeft = bar.right + tickLength + 3.0;
    for (double value : ticks.values) {
        const double y = toY(axes, value);
        cairo_move_to(cr, bar.right, y);
        cairo_line_to(cr, bar.right + tickLength, y);
        cairo_stroke(cr);
        drawText(cr, labelLeft, y, tickLabel(value, ticks.step), 0.0, 0.5);
    }
    cairo_set_font_size(cr, axisTitleSize);
    drawText(cr, labelLeft + ticks.widest + 7.0 + 0.73 * axisTitleSize, (bar.top + bar.bottom) / 2.0,
             "Normalised amplitude", 0.5, 0.0, pi / 2.0);
}

// --- array limits

struct LimitLine {
    double slope;  // m: v = slope x f
    std::string label;
    std::string shortLabel;
    Point start, end;  // units, the part inside the axes, low frequency first
};

// The lines v = slope f of the array's limits that cross the axes, least
// steep first.
std::vector<LimitLine> limitLines(const Axes &axes, const ArrayLimits &array) {
    std::vector<LimitLine> lines;
    if (array.minSpacing > 0.0)
        lines.push_back({2.0 * array.minSpacing,
                         "aliasing  \u03bb = 2\u0394x = " + metresText(2.0 * array.minSpacing),
                         "\u03bb = 2\u0394x",
                         {},
                         {}});
    if (array.meanOffset > 0.0)
        lines.push_back({array.meanOffset,
                         "near field  \u03bb = mean offset = " + metresText(array.meanOffset),
                         "\u03bb = x\u0304",
                         {},
                         {}});
    if (array.length > 0.0)
        lines.push_back({array.length,
                         "array length  \u03bb = L = " + metresText(array.length),
                         "\u03bb = L",
                         {},
                         {}});
    std::vector<LimitLine> inside;
    for (LimitLine &line : lines) {
        const double fLow = std::max(axes.xLow, axes.yLow / line.slope);
        const double fHigh = std::min(axes.xHigh, axes.yHigh / line.slope);
        if (!(fLow < fHigh)) continue;
        line.start = Point{toX(axes, fLow), toY(axes, line.slope * fLow)};
        line.end = Point{toX(axes, fHigh), toY(axes, line.slope * fHigh)};
        inside.push_back(line);
    }
    std::sort(inside.begin(), inside.end(),
              [](const LimitLine &a, const LimitLine &b) { return a.slope < b.slope; });
    return inside;
}

// Dashed white over a dark casing: visible on every colour map.
void strokeLimitLines(cairo_t *cr, const Axes &axes, const std::vector<LimitLine> &lines) {
    cairo_save(cr);
    cairo_rectangle(cr, axes.box.left, axes.box.top, axes.box.width(), axes.box.height());
    cairo_clip(cr);
    const double dashes[2] = {6.0, 4.0};
    cairo_set_dash(cr, dashes, 2, 0.0);
    for (const LimitLine &line : lines) {
        cairo_move_to(cr, line.start.x, line.start.y);
        cairo_line_to(cr, line.end.x, line.end.y);
        cairo_set_source_rgba(cr, 0, 0, 0, 0.7);
        cairo_set_line_width(cr, 2.6);
        cairo_stroke_preserve(cr);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_set_line_width(cr, 1.2);
        cairo_stroke(cr);
    }
    cairo_restore(cr);
}

// A convex quadrilateral, corners in order around it.
struct Quad {
    Point corner[4];
};

// Separating axes: two convex quadrilaterals overlap unless some edge's
// normal separates their projections.
bool overlap(const Quad &a, const Quad &b) {
    for (const Quad *q : {&a, &b})
        for (int i = 0; i < 4; ++i) {
            const Point p = q->corner[i], n = q->corner[(i + 1) % 4];
            const Point axis{p.y - n.y, n.x - p.x};
            double lowA = HUGE_VAL, highA = -HUGE_VAL, lowB = HUGE_VAL, highB = -HUGE_VAL;
            for (int k = 0; k < 4; ++k) {
                const double pa = a.corner[k].x * axis.x + a.corner[k].y * axis.y;
                const double pb = b.corner[k].x * axis.x + b.corner[k].y * axis.y;
                lowA = std::min(lowA, pa), highA = std::max(highA, pa);
                lowB = std::min(lowB, pb), highB = std::max(highB, pb);
            }
            if (highA < lowB || highB < lowA) return false;
        }
    return true;
}

Quad rectangle(double left, double top, double right, double bottom) {
    return Quad{{{left, top}, {right, top}, {right, bottom}, {left, bottom}}};
}

bool inside(const Box &box, const Point &p) {
    return p.x >= box.left && p.x <= box.right && p.y >= box.top && p.y <= box.bottom;
}

// A label along a limit line in a light box on one side of it, as near the
// line's far end as it fits wholly inside the plot and clear of everything
// in taken (the curve, the labels placed before); false when it fits
// nowhere. The text stays searchable in SVG and PDF.
bool placeLineLabel(cairo_t *cr, const Box &box, const LimitLine &line, const std::string &label,
                    bool above, std::vector<Quad> &taken) {
    const double length = std::hypot(line.end.x - line.start.x, line.end.y - line.start.y);
    if (!(length > 0.0)) return false;
    // Reading direction, and the text's upward direction on the page.
    const Point along{(line.end.x - line.start.x) / length, (line.end.y - line.start.y) / length};
    const Point up{along.y, -along.x};
    const double width = textWidth(cr, label);
    const double cap = capHeight(cr);
    const double descent = 0.3 * cap;
    const double pad = 1.8, gap = 2.5;
    const double baseline = above ? gap + pad + descent : -(gap + pad + cap);
    // The box in text coordinates: x along the baseline, y upward.
    const double boxLeft = -pad, boxRight = width + pad, boxBottom = -descent - pad, boxTop = cap + pad;
    for (double back = 8.0; back + width + 2.0 * pad <= length; back += 2.0) {
        const double startAlong = length - back - width;
        const Point origin{line.start.x + along.x * startAlong + up.x * baseline,
                           line.start.y + along.y * startAlong + up.y * baseline};
        auto page = [&](double x, double y) {
            return Point{origin.x + along.x * x + up.x * y, origin.y + along.y * x + up.y * y};
        };
        const Quad quad{{page(boxLeft, boxBottom), page(boxRight, boxBottom), page(boxRight, boxTop),
                         page(boxLeft, boxTop)}};
        if (!std::all_of(std::begin(quad.corner), std::end(quad.corner),
                         [&](const Point &p) { return inside(box, p); }) ||
            std::any_of(taken.begin(), taken.end(), [&](const Quad &q) { return overlap(q, quad); }))
            continue;
        cairo_save(cr);
        cairo_translate(cr, origin.x, origin.y);
        cairo_rotate(cr, std::atan2(along.y, along.x));
        cairo_rectangle(cr, boxLeft, -boxTop, boxRight - boxLeft, boxTop - boxBottom);
        cairo_set_source_rgba(cr, 1, 1, 1, 0.8);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_move_to(cr, 0, 0);
        cairo_show_text(cr, label.c_str());
        cairo_restore(cr);
        taken.push_back(quad);
        return true;
    }
    return false;
}

// Neighbouring lines fan out from the origin: the steepest line is
// labelled on its upper side, every other on its lower side, so that two
// close lines do not carry their labels into the same gap. A line near an
// edge or the curve may need the other side or the short label; when
// nothing keeps clear of the curve, the label covers it rather than go.
void labelLimitLines(cairo_t *cr, const Box &box, const std::vector<LimitLine> &lines,
                     std::vector<Quad> taken) {
    cairo_set_font_size(cr, lineLabelSize);
    const std::size_t curveParts = taken.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const bool above = i + 1 == lines.size() && lines.size() > 1;
        bool placed = false;
        for (bool clearOfCurve : {true, false}) {
            std::vector<Quad> avoid = taken;
            if (!clearOfCurve)
                avoid.erase(avoid.begin(), avoid.begin() + static_cast<std::ptrdiff_t>(curveParts));
            for (const std::string *label : {&lines[i].label, &lines[i].shortLabel})
                for (bool side : {above, !above})
                    if (!placed && placeLineLabel(cr, box, lines[i], *label, side, avoid)) {
                        placed = true;
                        taken.push_back(avoid.back());
                    }
            if (placed) break;
        }
    }
}

}  // namespace

void beginPage(cairo_t *cr, double scale) {
    cairo_font_options_t *fontOptions = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(fontOptions, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(fontOptions, CAIRO_HINT_STYLE_NONE);
    cairo_set_font_options(cr, fontOptions);
    cairo_font_options_destroy(fontOptions);
    cairo_scale(cr, scale, scale);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
}

namespace {

// --- the picked curve

// Alias ghosts and peaks on the window's end are drawn apart, as faint dots
// without bounds: a chain of markers along an axis would read as a curve.
std::vector<CurvePoint> drawnPoints(const DispersionCurve &curve, bool ghosts) {
    std::vector<CurvePoint> points;
    for (const CurvePoint &p : curve.points)
        if (ghostFlag(p.flags) == ghosts) points.push_back(p);
    return points;
}

// Black marks with a white halo read on every colour map and on paper.
void haloStroke(cairo_t *cr, double width, double alpha) {
    cairo_set_source_rgba(cr, 1, 1, 1, alpha);
    cairo_set_line_width(cr, width + 1.6);
    cairo_stroke_preserve(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, alpha);
    cairo_set_line_width(cr, width);
    cairo_stroke(cr);
}

void errorBar(cairo_t *cr, double x, double yLow, double yHigh, double cap, double alpha) {
    cairo_move_to(cr, x, yLow);
    cairo_line_to(cr, x, yHigh);
    cairo_move_to(cr, x - cap, yLow);
    cairo_line_to(cr, x + cap, yLow);
    cairo_move_to(cr, x - cap, yHigh);
    cairo_line_to(cr, x + cap, yHigh);
    haloStroke(cr, 0.8, alpha);
}

void marker(cairo_t *cr, double x, double y, double radius, bool hollow) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x, y, radius, 0.0, 2.0 * pi);
    if (hollow) {
        haloStroke(cr, 1.0, 1.0);
        return;
    }
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, 0.9);
    cairo_stroke(cr);
}

// Marker size from the spacing of the points, so that a point per grid
// column does not merge into a band.
double markerRadius(const Axes &axes, const std::vector<CurvePoint> &points) {
    std::vector<double> gaps;
    for (std::size_t i = 1; i < points.size(); ++i)
        gaps.push_back(std::fabs(toX(axes, points[i].frequency) - toX(axes, points[i - 1].frequency)));
    if (gaps.empty()) return 3.0;
    std::nth_element(gaps.begin(), gaps.begin() + static_cast<std::ptrdiff_t>(gaps.size() / 2),
                     gaps.end());
    return std::clamp(0.42 * gaps[gaps.size() / 2], 1.6, 3.0);
}

void drawCurve(cairo_t *cr, const Axes &axes, const DispersionCurve &curve) {
    const std::vector<CurvePoint> points = drawnPoints(curve, false);
    const double radius = markerRadius(axes, curve.points);
    cairo_save(cr);
    cairo_rectangle(cr, axes.box.left, axes.box.top, axes.box.width(), axes.box.height());
    cairo_clip(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.4);
    for (const CurvePoint &ghost : drawnPoints(curve, true)) {
        if (!std::isfinite(ghost.frequency) || !std::isfinite(ghost.velocity)) continue;
        cairo_new_sub_path(cr);
        cairo_arc(cr, toX(axes, ghost.frequency), toY(axes, ghost.velocity), std::max(1.2, 0.6 * radius),
                  0.0, 2.0 * pi);
    }
    cairo_fill(cr);
    // A bar at every point of a dense curve (a point per 0.5 Hz bin) makes a
    // comb whose halos hide the image; the bounds change slowly, so bars
    // keep at least minBarSpacing apart and the markers show every point.
    const double minBarSpacing = 6.0;  // units
    double lastBar = -HUGE_VAL;
    for (const CurvePoint &point : points) {
        if (!std::isfinite(point.frequency) || !std::isfinite(point.velocityLow) ||
            !std::isfinite(point.velocityHigh))
            continue;
        const double x = toX(axes, point.frequency);
        if (x - lastBar < minBarSpacing) continue;
        lastBar = x;
        errorBar(cr, x, toY(axes, point.velocityLow), toY(axes, point.velocityHigh), radius,
                 anyFlag(point.flags) ? 0.5 : 1.0);
    }
    for (const CurvePoint &point : points) {
        if (!std::isfinite(point.frequency) || !std::isfinite(point.velocity)) continue;
        marker(cr, toX(axes, point.frequency), toY(axes, point.velocity), radius, anyFlag(point.flags));
    }
    cairo_restore(cr);
}

enum class Symbol { Point, Bounds, Flagged };

// The room each point takes with its bounds, for the limit labels to avoid.
std::vector<Quad> curveQuads(const Axes &axes, const DispersionCurve &curve) {
    const double reach = markerRadius(axes, curve.points) + 1.5;
    std::vector<Quad> quads;
    for (const CurvePoint &point : drawnPoints(curve, false)) {
        const double x = toX(axes, point.frequency), y = toY(axes, point.velocity);
        double top = y, bottom = y;
        if (std::isfinite(point.velocityLow) && std::isfinite(point.velocityHigh)) {
            top = std::min(top, toY(axes, point.velocityHigh));
            bottom = std::max(bottom, toY(axes, point.velocityLow));
        }
        if (std::isfinite(x) && std::isfinite(top) && std::isfinite(bottom))
            quads.push_back(rectangle(x - reach, top - reach, x + reach, bottom + reach));
    }
    return quads;
}

struct LegendEntry {
    Symbol symbol;
    std::string text;
};

std::vector<LegendEntry> allLegendEntries() {
    return {{Symbol::Point, "Picked curve"},
            {Symbol::Bounds, "Half-power bounds"},
            {Symbol::Flagged, "Flagged point"}};
}

std::vector<LegendEntry> legendEntries(const DispersionCurve *curve) {
    std::vector<LegendEntry> entries;
    if (!curve) return entries;
    const std::vector<CurvePoint> points = drawnPoints(*curve, false);
    if (points.empty()) return entries;
    const std::vector<LegendEntry> all = allLegendEntries();
    entries.assign(all.begin(), all.begin() + 2);
    if (std::any_of(points.begin(), points.end(), [](const CurvePoint &p) { return anyFlag(p.flags); }))
        entries.push_back(all[2]);
    return entries;
}

const double legendRow = 15.0;     // units per entry
const double legendSymbol = 16.0;  // width of the symbol column

double legendWidth(cairo_t *cr, const std::vector<LegendEntry> &entries) {
    cairo_set_font_size(cr, legendSize);
    double width = 0.0;
    for (const LegendEntry &entry : entries) width = std::max(width, textWidth(cr, entry.text));
    return entries.empty() ? 0.0 : legendSymbol + width;
}

// Entries from top downward.
void drawLegend(cairo_t *cr, double left, double top, const std::vector<LegendEntry> &entries) {
    cairo_set_font_size(cr, legendSize);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const double y = top + legendRow * (static_cast<double>(i) + 0.5);
        const double x = left + 5.0;
        if (entries[i].symbol == Symbol::Bounds)
            errorBar(cr, x, y + 5.0, y - 5.0, 2.6, 1.0);
        else
            marker(cr, x, y, 2.8, entries[i].symbol == Symbol::Flagged);
        cairo_set_source_rgb(cr, 0, 0, 0);
        drawText(cr, left + legendSymbol, y, entries[i].text, 0.0, 0.5);
    }
}

// --- traces

// The raw traces in slots of equal width as the viewer shows them: each
// trace without its mean, its largest excursion 0.42 of the slot to either
// side, time downward. Long traces are drawn from the smallest and largest
// sample of each of at most maxBins runs, which keeps every peak. Above
// maxWiggles traces the slots grow too narrow for a wiggle to be seen, so
// only every wiggleStep-th trace is drawn (1, 1 + step, ...), its
// excursion scaled to the wider slot, and the axis title says so.
constexpr std::size_t maxWiggles = 120;

std::size_t wiggleStep(std::size_t traces) {
    return traces <= maxWiggles ? 1 : (traces + maxWiggles - 1) / maxWiggles;
}

double traceDelay(const Trace &trace) {
    const double delay = getDouble(trace.strings, "DELAY", 0.0);
    return std::isfinite(delay) ? delay : 0.0;
}

}  // namespace

TimeSpan traceTimeSpan(const Seg2Data &record) {
    TimeSpan span{0.0, 0.0};
    bool first = true;
    for (const Trace &trace : record.traces) {
        const double start = traceDelay(trace);
        const std::size_t n = trace.samples.size();
        const double end = start + static_cast<double>(n > 1 ? n - 1 : 0) * record.sampleInterval;
        span.start = first ? start : std::min(span.start, start);
        span.end = first ? end : std::max(span.end, end);
        first = false;
    }
    // One sample or none everywhere: a span of one interval to draw in.
    if (!(span.end > span.start)) span.end = span.start + record.sampleInterval;
    return span;
}

namespace {

void drawTraces(cairo_t *cr, const Axes &axes, const Seg2Data &record) {
    const int maxBins = 800;
    cairo_save(cr);
    cairo_rectangle(cr, axes.box.left, axes.box.top, axes.box.width(), axes.box.height());
    cairo_clip(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, 0.45);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    const std::size_t step = wiggleStep(record.traces.size());
    for (std::size_t i = 0; i < record.traces.size(); i += step) {
        const std::vector<double> &s = record.traces[i].samples;
        const std::size_t m = s.size();
        if (m < 2) continue;
        double mean = 0.0;
        for (double value : s) mean += value;
        mean /= static_cast<double>(m);
        double deviation = 0.0;
        for (double value : s) deviation = std::max(deviation, std::fabs(value - mean));
        const double gain = 0.42 * static_cast<double>(step) / (deviation > 0.0 ? deviation : 1.0);
        const double centre = static_cast<double>(i) + 1.0;
        const double delay = traceDelay(record.traces[i]);
        auto point = [&](std::size_t k) {
            const double x = toX(axes, centre + (s[k] - mean) * gain);
            const double y = toY(axes, delay + static_cast<double>(k) * record.sampleInterval);
            if (std::isfinite(x)) cairo_line_to(cr, x, y);
        };
        cairo_new_path(cr);
        const std::size_t bins = std::min<std::size_t>(m, maxBins);
        for (std::size_t b = 0; b < bins; ++b) {
            const std::size_t first = b * m / bins, last = (b + 1) * m / bins;
            std::size_t low = first, high = first;
            for (std::size_t k = first; k < last; ++k) {
                if (s[k] < s[low]) low = k;
                if (s[k] > s[high]) high = k;
            }
            point(std::min(low, high));
            if (low != high) point(std::max(low, high));
        }
        cairo_stroke(cr);
    }
    cairo_restore(cr);
}

// --- title

// At most keep bytes of a valid UTF-8 text, from its start and its end
// around an ellipsis, cut between characters.
std::string elideMiddle(const std::string &text, std::size_t keep) {
    if (text.size() <= keep) return text;
    std::size_t head = keep / 2, tail = text.size() - keep / 2;
    while (head > 0 && (static_cast<unsigned char>(text[head]) & 0xc0) == 0x80) --head;
    while (tail < text.size() && (static_cast<unsigned char>(text[tail]) & 0xc0) == 0x80) ++tail;
    return text.substr(0, head) + "\u2026" + text.substr(tail);
}

std::string titleText(const FigureInput &input, const std::string &fileName) {
    const Seg2Data &record = input.record;
    std::string text = fileName + "  \u2013  " + std::to_string(record.traces.size()) +
                       (record.traces.size() == 1 ? " trace" : " traces") +
                       ", dt = " + formatGeneral(1000.0 * record.sampleInterval) + " ms";
    if (!record.traces.empty()) {
        double low = record.traces.front().offset, high = low;
        for (const Trace &trace : record.traces) {
            low = std::min(low, trace.offset);
            high = std::max(high, trace.offset);
        }
        text += ", offsets " + formatGeneral(low) + "\u2013" + formatGeneral(high) + " m";
        if (!input.geometry.empty()) text += " (from " + validUtf8(input.geometry) + ")";
    }
    return text;
}

// The title in the current font, its file name shortened in the middle
// until the line fits the width.
std::string fittedTitle(cairo_t *cr, const FigureInput &input, double width) {
    const std::string name = validUtf8(input.fileName);
    std::string text = titleText(input, name);
    for (std::size_t keep = name.size(); keep > 8 && textWidth(cr, text) > width;) {
        keep -= std::min<std::size_t>(keep - 8, 4);
        text = titleText(input, elideMiddle(name, keep));
    }
    return text;
}

std::string subtitleText(const FigureInput &input, const FigureOptions &options) {
    const Analysis &analysis = input.analysis;
    return std::string("Phase-shift dispersion, each frequency column scaled to its maximum  \u00b7  ") +
           paletteName(options.palette) + " colours, " + contrastName(options.contrast) +
           " contrast  \u00b7  grid " + std::to_string(analysis.dispersion.frequencyCount) + " \u00d7 " +
           std::to_string(analysis.dispersion.velocityCount) + ", decimation " +
           std::to_string(analysis.prepared.decimation) + "\u00d7";
}

}  // namespace

// --- ticks

std::vector<double> niceTicks(double low, double high, int maxCount, double &step) {
    std::vector<double> ticks;
    step = 0.0;
    if (!std::isfinite(low) || !std::isfinite(high) || !(high > low) || !std::isfinite(high - low))
        return ticks;
    maxCount = std::max(maxCount, 2);
    // From a step far finer than any count asks for, upward through 1, 2, 5.
    double decade = std::pow(10.0, std::floor(std::log10(high - low)) - 3.0);
    for (int i = 0; i < 8 && step == 0.0; ++i, decade *= 10.0)
        for (double mantissa : {1.0, 2.0, 5.0}) {
            const double candidate = mantissa * decade;
            const double first = std::ceil(low / candidate - 1e-9);
            const double last = std::floor(high / candidate + 1e-9);
            if (last - first + 1.0 > maxCount) continue;
            step = candidate;
            for (double k = first; k <= last; k += 1.0)
                ticks.push_back(std::clamp(k * candidate, low, high));
            break;
        }
    return ticks;
}

std::string tickLabel(double value, double step) {
    int decimals = 0;
    for (double scaled = std::fabs(step);
         decimals < 9 && std::fabs(scaled - std::round(scaled)) > 1e-6 * scaled; scaled *= 10.0)
        ++decimals;
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    std::string label = text;
    if (label.find_first_not_of("-0.") == std::string::npos && label[0] == '-') label.erase(0, 1);
    return label;
}

// --- text

// cairo refuses invalid UTF-8, and a file name may be in any encoding.
std::string validUtf8(const std::string &text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80                   ? 1
                                   : lead >= 0xc2 && lead < 0xe0 ? 2
                                   : lead >= 0xe0 && lead < 0xf0 ? 3
                                   : lead >= 0xf0 && lead < 0xf5 ? 4
                                                                 : 0;
        bool valid = length > 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k)
            valid = (static_cast<unsigned char>(text[i + k]) & 0xc0) == 0x80;
        if (valid && length >= 3) {
            // No overlong forms, no surrogates, nothing past U+10FFFF.
            const unsigned char second = static_cast<unsigned char>(text[i + 1]);
            valid = !(lead == 0xe0 && second < 0xa0) && !(lead == 0xed && second >= 0xa0) &&
                    !(lead == 0xf0 && second < 0x90) && !(lead == 0xf4 && second >= 0x90);
        }
        if (valid) {
            out.append(text, i, length);
            i += length;
        } else {
            out += "\ufffd";
            ++i;
        }
    }
    return out;
}

cairo_font_face_t *figureFontFace(const std::string &path, bool bold) {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&library) == 0 && FT_New_Face(library, path.c_str(), 0, &face) == 0) {
        cairo_font_face_t *font = cairo_ft_font_face_create_for_ft_face(face, 0);
        if (cairo_font_face_set_user_data(font, &freeTypeKey, library, releaseFreeType) ==
            CAIRO_STATUS_SUCCESS)
            return font;
        cairo_font_face_destroy(font);
    }
    if (library) FT_Done_FreeType(library);
    return cairo_toy_font_face_create(fontFamily, CAIRO_FONT_SLANT_NORMAL,
                                      bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
}

// --- the drawing routine

void drawFigure(cairo_t *cr, const FigureInput &input, const FigureOptions &options, double width,
                double height) {
    const double scale = std::min(width / referenceWidth, height / referenceHeight);
    const double w = width / scale, h = height / scale;  // units
    const bool raster = options.format == FigureFormat::Png;
    const Dispersion &dispersion = input.analysis.dispersion;
    const ArrayLimits array = input.curve ? input.curve->array
                                          : arrayLimits(input.analysis.prepared.offsets);

    // FreeType reads the fonts from their files: fontconfig, which finds
    // fonts by name, spends 10 ms reading its configuration when a process
    // first asks it.
    const FontFace regular(figureFontFace(regularFontFile, false));
    const FontFace bold(figureFontFace(boldFontFile, true));

    cairo_save(cr);
    beginPage(cr, scale);

    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_font_face(cr, bold.get());
    cairo_set_font_size(cr, titleSize);
    drawText(cr, margin, margin + 0.73 * titleSize, fittedTitle(cr, input, w - 2.0 * margin), 0.0, 0.0);
    cairo_set_font_face(cr, regular.get());
    cairo_set_font_size(cr, subtitleSize);
    drawText(cr, margin, margin + 0.73 * titleSize + 8.0 + 0.73 * subtitleSize,
             subtitleText(input, options), 0.0, 0.0);

    const double top = margin + 0.73 * titleSize + 8.0 + 0.73 * subtitleSize + 18.0;
    const double bottom = h - margin - bottomAxisHeight();

    // Right column: colour bar with its labels and title, legend below.
    // The column keeps the widest legend's room even without a curve, so
    // that the figures of one survey share their axes.
    const std::vector<LegendEntry> legend = legendEntries(input.curve);
    cairo_set_font_size(cr, tickSize);
    const double barColumn = 16.0 + 13.0 + tickLength + 3.0 + textWidth(cr, "0.8") + 7.0 + axisTitleSize;
    const double rightColumn = std::max(barColumn, 10.0 + legendWidth(cr, allLegendEntries()));
    const double plotRight = w - margin - rightColumn;

    cairo_set_font_size(cr, tickSize);
    const Ticks velocityTicks = fitTicks(cr, dispersion.vmin, dispersion.vmax, bottom - top, false);
    double plotLeft = margin + leftAxisWidth(velocityTicks);

    if (options.traces && !input.record.traces.empty()) {
        const TimeSpan time = traceTimeSpan(input.record);
        const Ticks timeTicks = fitTicks(cr, time.start, time.end, bottom - top, false);
        const double traceLeft = margin + leftAxisWidth(timeTicks);
        const double traceRight = traceLeft + 0.3 * (plotRight - traceLeft);
        const double count = static_cast<double>(input.record.traces.size());
        const Axes traceAxes{snapped({traceLeft, top, traceRight, bottom}, scale, raster),
                             0.5,
                             count + 0.5,
                             time.start,
                             time.end,
                             true};
        double step = 0.0;
        std::vector<double> numbers = niceTicks(1.0, count, 8, step);
        if (step < 1.0) {
            numbers.clear();
            for (double k = 1.0; k <= count; k += 1.0) numbers.push_back(k);
            step = 1.0;
        }
        drawTraces(cr, traceAxes, input.record);
        strokeFrame(cr, traceAxes.box);
        const std::size_t drawn = wiggleStep(input.record.traces.size());
        bottomAxis(
            cr, traceAxes, Ticks{numbers, step, 0.0},
            drawn == 1 ? std::string("Trace") : "Trace (1 in " + std::to_string(drawn) + " drawn)");
        leftAxis(cr, traceAxes, timeTicks, "Time (s)");
        plotLeft = traceRight + 14.0 + leftAxisWidth(velocityTicks);
    }

    const Axes plot{snapped({plotLeft, top, plotRight, bottom}, scale, raster), dispersion.fmin,
                    dispersion.fmax, dispersion.vmin, dispersion.vmax};
    drawDispersion(cr, plot, dispersion, options);
    const std::vector<LimitLine> lines = limitLines(plot, array);
    strokeLimitLines(cr, plot, lines);
    if (input.curve) drawCurve(cr, plot, *input.curve);
    labelLimitLines(cr, plot.box, lines,
                    input.curve ? curveQuads(plot, *input.curve) : std::vector<Quad>{});
    strokeFrame(cr, plot.box);
    cairo_set_font_size(cr, tickSize);
    bottomAxis(cr, plot, fitTicks(cr, dispersion.fmin, dispersion.fmax, plot.box.width(), true),
               "Frequency (Hz)");
    leftAxis(cr, plot, velocityTicks, "Phase velocity (m/s)");

    const double legendHeight = legendRow * static_cast<double>(legend.size());
    const double barBottom = legend.empty() ? bottom : bottom - legendHeight - 22.0;
    drawColourBar(cr, snapped({plotRight + 16.0, top, plotRight + 29.0, barBottom}, scale, raster),
                  options);
    if (!legend.empty()) drawLegend(cr, plotRight + 12.0, bottom - legendHeight, legend);
    cairo_restore(cr);
}

// --- the composite figure

namespace {

// Distinct hues for the shots, drawn light so that the composite stands out.
const double shotHues[][3] = {
    {0.12, 0.47, 0.71}, {1.00, 0.50, 0.05}, {0.17, 0.63, 0.17}, {0.84, 0.15, 0.16}, {0.58, 0.40, 0.74},
    {0.55, 0.34, 0.29}, {0.89, 0.47, 0.76}, {0.50, 0.50, 0.50}, {0.74, 0.74, 0.13}, {0.09, 0.75, 0.81}};
const double compositeColour[3] = {0.05, 0.12, 0.40};

void shotColour(cairo_t *cr, std::size_t shot) {
    const double *hue = shotHues[shot % (sizeof shotHues / sizeof shotHues[0])];
    const double light = 0.45;  // share of white
    cairo_set_source_rgb(cr, hue[0] + light * (1.0 - hue[0]), hue[1] + light * (1.0 - hue[1]),
                         hue[2] + light * (1.0 - hue[2]));
}

// Neighbouring points of the composite grid, not a gap between them.
bool adjacentOnGrid(double f1, double f2) {
    return std::fabs(std::log10(f2 / f1)) * compositeGridPerDecade < 1.5;
}

struct DataRange {
    double fLow = HUGE_VAL, fHigh = -HUGE_VAL, vLow = HUGE_VAL, vHigh = -HUGE_VAL;
    void add(double f, double v) {
        if (!std::isfinite(f) || !std::isfinite(v) || f <= 0.0 || v <= 0.0) return;
        fLow = std::min(fLow, f), fHigh = std::max(fHigh, f);
        vLow = std::min(vLow, v), vHigh = std::max(vHigh, v);
    }
};

// The axes hold every unflagged shot point and the whole band, a little
// wider so that nothing sits on the frame.
DataRange compositeRange(const CompositeFigureInput &input) {
    DataRange range;
    for (const ShotCurve &shot : input.shots)
        for (const ShotPoint &p : shot.points)
            if (!p.flagged) range.add(p.frequency, p.velocity);
    for (const CompositePoint &p : input.composite.points) {
        range.add(p.frequency, p.velocity + p.velocityStd);
        range.add(p.frequency, std::max(p.velocity - p.velocityStd, 0.5 * p.velocity));
    }
    if (!(range.fLow < range.fHigh)) range.fLow = 1.0, range.fHigh = 100.0;
    if (!(range.vLow < range.vHigh)) range.vLow = 50.0, range.vHigh = 1500.0;
    const double fPad = 0.03 * (range.fHigh - range.fLow), vPad = 0.08 * (range.vHigh - range.vLow);
    range.fLow = std::max(0.0, range.fLow - fPad), range.fHigh += fPad;
    range.vLow = std::max(0.0, range.vLow - vPad), range.vHigh += vPad;
    return range;
}

void drawShots(cairo_t *cr, const Axes &axes, const std::vector<ShotCurve> &shots) {
    cairo_set_line_width(cr, 1.3);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    for (std::size_t s = 0; s < shots.size(); ++s) {
        bool drawing = false;
        for (const ShotPoint &p : shots[s].points) {
            if (p.flagged || !std::isfinite(p.velocity)) {
                drawing = false;
                continue;
            }
            const double x = toX(axes, p.frequency), y = toY(axes, p.velocity);
            if (drawing)
                cairo_line_to(cr, x, y);
            else
                cairo_move_to(cr, x, y);
            drawing = true;
        }
        shotColour(cr, s);
        cairo_stroke(cr);
    }
}

// The +-1 standard deviation band, one polygon per run of neighbouring
// points; a point alone gets a narrow box.
void drawBand(cairo_t *cr, const Axes &axes, const std::vector<CompositePoint> &points) {
    cairo_set_source_rgba(cr, compositeColour[0], compositeColour[1], compositeColour[2], 0.22);
    for (std::size_t start = 0, end = 0; start < points.size(); start = end) {
        for (end = start + 1;
             end < points.size() && adjacentOnGrid(points[end - 1].frequency, points[end].frequency);
             ++end) {
        }
        const double half = end - start == 1 ? 2.5 : 0.0;  // units
        for (std::size_t i = start; i < end; ++i) {
            const double x = toX(axes, points[i].frequency);
            const double y = toY(axes, points[i].velocity + points[i].velocityStd);
            if (i == start)
                cairo_move_to(cr, x - half, y);
            else
                cairo_line_to(cr, x, y);
        }
        for (std::size_t i = end; i-- > start;) {
            const double x = toX(axes, points[i].frequency);
            const double y = toY(axes, points[i].velocity - points[i].velocityStd);
            if (half > 0.0) {
                cairo_line_to(cr, x + half, toY(axes, points[i].velocity + points[i].velocityStd));
                cairo_line_to(cr, x + half, y);
                cairo_line_to(cr, x - half, y);
            } else {
                cairo_line_to(cr, x, y);
            }
        }
        cairo_close_path(cr);
        cairo_fill(cr);
    }
}

void compositeMarker(cairo_t *cr, double x, double y, double radius, bool hollow) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x, y, radius, 0.0, 2.0 * pi);
    cairo_set_source_rgb(cr, 1, 1, 1);
    if (hollow) {
        cairo_fill_preserve(cr);
    } else {
        cairo_set_source_rgb(cr, compositeColour[0], compositeColour[1], compositeColour[2]);
        cairo_fill_preserve(cr);
    }
    cairo_set_source_rgb(cr, compositeColour[0], compositeColour[1], compositeColour[2]);
    cairo_set_line_width(cr, 1.0);
    cairo_stroke(cr);
}

void drawComposite(cairo_t *cr, const Axes &axes, const std::vector<CompositePoint> &points) {
    cairo_set_source_rgb(cr, compositeColour[0], compositeColour[1], compositeColour[2]);
    cairo_set_line_width(cr, 1.6);
    for (std::size_t i = 0; i < points.size(); ++i) {
        const double x = toX(axes, points[i].frequency), y = toY(axes, points[i].velocity);
        if (i > 0 && adjacentOnGrid(points[i - 1].frequency, points[i].frequency))
            cairo_line_to(cr, x, y);
        else
            cairo_move_to(cr, x, y);
    }
    cairo_stroke(cr);
    for (const CompositePoint &p : points)
        compositeMarker(cr, toX(axes, p.frequency), toY(axes, p.velocity), 2.3,
                        p.scatter || p.offBranch);
}

std::vector<Quad> compositeQuads(const Axes &axes, const std::vector<CompositePoint> &points) {
    std::vector<Quad> quads;
    for (const CompositePoint &p : points) {
        const double x = toX(axes, p.frequency);
        const double top = toY(axes, p.velocity + p.velocityStd) - 3.0;
        const double bottom = toY(axes, p.velocity - p.velocityStd) + 3.0;
        if (std::isfinite(x) && std::isfinite(top) && std::isfinite(bottom))
            quads.push_back(rectangle(x - 3.5, top, x + 3.5, bottom));
    }
    return quads;
}

enum class CompositeSymbol { Composite, Band, Disagreement, Shot };

struct CompositeLegendEntry {
    CompositeSymbol symbol;
    std::string text;
    std::size_t shot = 0;
};

std::vector<CompositeLegendEntry> compositeLegend(const CompositeFigureInput &input) {
    std::vector<CompositeLegendEntry> entries = {
        {CompositeSymbol::Composite, "Composite curve", 0},
        {CompositeSymbol::Band, "\u00b11 standard deviation", 0}};
    if (std::any_of(input.composite.points.begin(), input.composite.points.end(),
                    [](const CompositePoint &p) { return p.scatter || p.offBranch; }))
        entries.push_back({CompositeSymbol::Disagreement, "Shots disagree", 0});
    for (std::size_t s = 0; s < input.shots.size(); ++s) {
        std::string name = validUtf8(input.shots[s].name);
        const std::size_t slash = name.find_last_of('/');
        if (slash != std::string::npos && slash + 1 < name.size()) name = name.substr(slash + 1);
        entries.push_back({CompositeSymbol::Shot, elideMiddle(name, 30), s});
    }
    return entries;
}

void drawCompositeLegend(cairo_t *cr, double left, double top,
                         const std::vector<CompositeLegendEntry> &entries) {
    cairo_set_font_size(cr, legendSize);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const CompositeLegendEntry &entry = entries[i];
        const double y = top + legendRow * (static_cast<double>(i) + 0.5);
        const double x = left + 5.0;
        switch (entry.symbol) {
        case CompositeSymbol::Composite:
            cairo_move_to(cr, x - 5.0, y);
            cairo_line_to(cr, x + 5.0, y);
            cairo_set_source_rgb(cr, compositeColour[0], compositeColour[1], compositeColour[2]);
            cairo_set_line_width(cr, 1.6);
            cairo_stroke(cr);
            compositeMarker(cr, x, y, 2.3, false);
            break;
        case CompositeSymbol::Band:
            cairo_rectangle(cr, x - 5.0, y - 4.5, 10.0, 9.0);
            cairo_set_source_rgba(cr, compositeColour[0], compositeColour[1], compositeColour[2], 0.22);
            cairo_fill(cr);
            break;
        case CompositeSymbol::Disagreement: compositeMarker(cr, x, y, 2.3, true); break;
        case CompositeSymbol::Shot:
            cairo_move_to(cr, x - 5.0, y);
            cairo_line_to(cr, x + 5.0, y);
            cairo_set_line_width(cr, 2.0);
            shotColour(cr, entry.shot);
            cairo_stroke(cr);
            break;
        }
        cairo_set_source_rgb(cr, 0, 0, 0);
        drawText(cr, left + legendSymbol, y, entry.text, 0.0, 0.5);
    }
}

std::string compositeTitle(const CompositeFigureInput &input, std::size_t keep) {
    std::string names;
    for (const ShotCurve &shot : input.shots) {
        std::string name = validUtf8(shot.name);
        const std::size_t slash = name.find_last_of('/');
        if (slash != std::string::npos && slash + 1 < name.size()) name = name.substr(slash + 1);
        names += (names.empty() ? "" : ", ") + name;
    }
    return "Composite of " + std::to_string(input.shots.size()) + " curves  \u2013  " +
           elideMiddle(names, keep);
}

}  // namespace

void drawCompositeFigure(cairo_t *cr, const CompositeFigureInput &input, const FigureOptions &options,
                         double width, double height) {
    const double scale = std::min(width / referenceWidth, height / referenceHeight);
    const double w = width / scale, h = height / scale;  // units
    const bool raster = options.format == FigureFormat::Png;
    const FontFace regular(figureFontFace(regularFontFile, false));
    const FontFace bold(figureFontFace(boldFontFile, true));

    cairo_save(cr);
    beginPage(cr, scale);

    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_font_face(cr, bold.get());
    cairo_set_font_size(cr, titleSize);
    std::size_t keep = 4096;
    std::string title = compositeTitle(input, keep);
    while (keep > 12 && textWidth(cr, title) > w - 2.0 * margin) {
        keep -= std::min<std::size_t>(keep - 12, std::max<std::size_t>(4, keep / 8));
        title = compositeTitle(input, keep);
    }
    drawText(cr, margin, margin + 0.73 * titleSize, title, 0.0, 0.0);
    cairo_set_font_face(cr, regular.get());
    cairo_set_font_size(cr, subtitleSize);
    drawText(cr, margin, margin + 0.73 * titleSize + 8.0 + 0.73 * subtitleSize,
             "Mean of ln v per grid point f = 10^(k/" + std::to_string(compositeGridPerDecade) +
                 ") Hz, \u00b11 standard deviation  \u00b7  flagged points of a shot left out",
             0.0, 0.0);

    const double top = margin + 0.73 * titleSize + 8.0 + 0.73 * subtitleSize + 18.0;
    const double bottom = h - margin - bottomAxisHeight();
    const std::vector<CompositeLegendEntry> legend = compositeLegend(input);
    cairo_set_font_size(cr, legendSize);
    double legendText = 0.0;
    for (const CompositeLegendEntry &entry : legend)
        legendText = std::max(legendText, textWidth(cr, entry.text));
    const double plotRight = w - margin - (14.0 + legendSymbol + legendText);

    const DataRange range = compositeRange(input);
    cairo_set_font_size(cr, tickSize);
    const Ticks velocityTicks = fitTicks(cr, range.vLow, range.vHigh, bottom - top, false);
    const double plotLeft = margin + leftAxisWidth(velocityTicks);
    const Axes plot{snapped({plotLeft, top, plotRight, bottom}, scale, raster), range.fLow, range.fHigh,
                    range.vLow, range.vHigh};

    cairo_save(cr);
    cairo_rectangle(cr, plot.box.left, plot.box.top, plot.box.width(), plot.box.height());
    cairo_clip(cr);
    drawShots(cr, plot, input.shots);
    drawBand(cr, plot, input.composite.points);
    const std::vector<LimitLine> lines = limitLines(plot, input.composite.array);
    strokeLimitLines(cr, plot, lines);
    drawComposite(cr, plot, input.composite.points);
    cairo_restore(cr);
    labelLimitLines(cr, plot.box, lines, compositeQuads(plot, input.composite.points));
    strokeFrame(cr, plot.box);
    cairo_set_font_size(cr, tickSize);
    bottomAxis(cr, plot, fitTicks(cr, range.fLow, range.fHigh, plot.box.width(), true),
               "Frequency (Hz)");
    leftAxis(cr, plot, velocityTicks, "Phase velocity (m/s)");
    drawCompositeLegend(cr, plotRight + 12.0, top, legend);
    cairo_restore(cr);
}

}  // namespace sorvane
