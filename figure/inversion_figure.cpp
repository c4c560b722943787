// The inversion figure: what was fitted, the ground it gives and the site
// class it implies, side by side on one page for a report. Laid out, like
// the other figures, in units of an 800 x 500 reference page scaled to the
// surface, so that text keeps its size relative to the figure.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "base/base.h"
#include "figure/figure.h"

namespace sorvane {

namespace {

// One unit is min(width / 800, height / 500) device units. A page of another shape keeps that
// scale and gains units on its longer side: 1600 x 1200 gives scale 2 and a page of 800 x 600
// units.
constexpr double referenceWidth = 800.0;  // units
constexpr double referenceHeight = 500.0;
constexpr double titleSize = 13.0;
constexpr double subtitleSize = 9.5;
constexpr double axisTitleSize = 10.0;
constexpr double tickSize = 8.5;
constexpr double legendSize = 8.0;
constexpr double margin = 12.0;
constexpr double tickLength = 4.0;
constexpr double panelGap = 14.0;
constexpr double labelRoom = 0.73 * axisTitleSize + 8.0;  // a panel's name above its plot
constexpr int histogramBins = 24;

// Lets unique_ptr drop this code's reference to a face. Cairo keeps its own reference for a face
// that is still set in a context, so the order of release does not matter.
struct FontFaceDeleter {
    void operator()(cairo_font_face_t *face) const { cairo_font_face_destroy(face); }
};
using FontFace = std::unique_ptr<cairo_font_face_t, FontFaceDeleter>;

// Page coordinates grow downward, so top is smaller than bottom; a Box with these swapped would
// have a negative height.
struct Box {
    double left, top, right, bottom;  // units
    double width() const { return right - left; }
    double height() const { return bottom - top; }
};

// Data at the box's edges; y grows upward unless down (depth).
struct Axes {
    // Both maps are linear and divide by the range, so xHigh must differ from xLow and yHigh from
    // yLow; padRange and the fixed minimums in the panels see to that. Values outside the range
    // are not clamped but land outside the box, which is why the panels clip before they draw
    // data.
    Box box;
    double xLow, xHigh, yLow, yHigh;
    bool down = false;
    double x(double value) const { return box.left + (value - xLow) / (xHigh - xLow) * box.width(); }
    double y(double value) const {
        const double t = (value - yLow) / (yHigh - yLow) * box.height();
        return down ? box.top + t : box.bottom - t;
    }
};

// A range padded by a share of its span on both sides; a point becomes a
// range of 10 % around it.
void padRange(double &low, double &high, double share) {
    // The negated test also catches NaN and the untouched INFINITY, -INFINITY start of an empty
    // range, which becomes 0.95 to 1.05. A single value of 200 becomes 190 to 210. Zero or a
    // negative value cannot be widened by the factors, so it gets a span of 1 instead.
    if (!(high > low)) {
        const double mid = std::isfinite(low) ? low : 1.0;
        low = mid * 0.95;
        high = mid * 1.05;
        if (!(high > low)) high = low + 1.0;
        return;
    }
    // The span is taken before either end moves, otherwise the upper padding would be larger than
    // the lower. With a share of 0.08, 100 to 300 becomes 84 to 316.
    const double span = high - low;
    low -= share * span;
    high += share * span;
}

// Tick values with their spacing in data units; widest is the broadest label in page units, which
// sets the room a vertical axis needs.
struct Ticks {
    std::vector<double> values;
    double step = 0.0;
    double widest = 0.0;
};

// Finds the densest ticks whose labels do not crowd: it starts from one tick per 24 units of
// length and asks for fewer until the spacing suffices. If even a count of 2 is too tight, that
// last try is returned as it is. The labels are measured in the current font, so the face must be
// set before the call.
Ticks makeTicks(cairo_t *cr, double low, double high, double length, bool horizontal) {
    Ticks ticks;
    cairo_set_font_size(cr, tickSize);
    for (int count = std::clamp(static_cast<int>(length / 24.0), 2, 20); count >= 2; --count) {
        ticks.values = niceTicks(low, high, count, ticks.step);
        ticks.widest = 0.0;
        for (double value : ticks.values)
            ticks.widest = std::max(ticks.widest, textWidth(cr, tickLabel(value, ticks.step)));
        // The step converted from data to page units; a lone tick has the whole length to itself.
        // A horizontal axis needs the widest label plus 21.25 units, a vertical one 29.75 units
        // whatever the label's width, since there the labels are stacked.
        const double spacing = ticks.values.size() > 1 ? length * ticks.step / (high - low) : length;
        if (spacing >= (horizontal ? ticks.widest + 2.5 * tickSize : 3.5 * tickSize)) break;
    }
    return ticks;
}

// Tick, gap, widest label, gap and the turned title, from the frame outward: labels 20 units wide
// need 43. It must agree with the offsets in frameAndAxes, or the title leaves the panel's area or
// runs into its neighbour.
double leftAxisWidth(const Ticks &ticks) {
    return tickLength + 3.0 + ticks.widest + 6.0 + axisTitleSize;
}

// The same stack for a horizontal axis, about 28.5 units. Labels of one size have one height, so
// unlike leftAxisWidth it does not depend on the ticks.
double bottomAxisHeight() {
    return tickLength + 3.0 + 0.73 * tickSize + 6.0 + 0.73 * axisTitleSize + 2.0;
}

// Draws the frame, ticks, labels and titles, nearly all of it outside the box, so the caller must
// have lifted its clip first. The ticks must have been made for the same ranges as the axes, since
// nothing here checks that they fall on the frame.
void frameAndAxes(cairo_t *cr, const Axes &axes, const Ticks &xTicks, const Ticks &yTicks,
                  const std::string &xTitle, const std::string &yTitle, bool xOnTop) {
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, 1.0);
    cairo_rectangle(cr, axes.box.left, axes.box.top, axes.box.width(), axes.box.height());
    cairo_stroke(cr);
    cairo_set_font_size(cr, tickSize);
    const double edge = xOnTop ? axes.box.top : axes.box.bottom;
    // Turns every offset from the chosen edge away from the plot: up for an axis on top, down for
    // one at the bottom. The text anchor switches with it, baseline on top and capital tops at the
    // bottom, so that the labels also grow away from the frame.
    const double outward = xOnTop ? -1.0 : 1.0;
    for (double value : xTicks.values) {
        const double x = axes.x(value);
        cairo_move_to(cr, x, edge);
        cairo_line_to(cr, x, edge + outward * tickLength);
        cairo_stroke(cr);
        drawText(cr, x, edge + outward * (tickLength + 3.0), tickLabel(value, xTicks.step), 0.5,
                 xOnTop ? 0.0 : 1.0);
    }
    const double labelRight = axes.box.left - tickLength - 3.0;
    for (double value : yTicks.values) {
        const double y = axes.y(value);
        cairo_move_to(cr, axes.box.left, y);
        cairo_line_to(cr, axes.box.left - tickLength, y);
        cairo_stroke(cr);
        drawText(cr, labelRight, y, tickLabel(value, yTicks.step), 1.0, 0.5);
    }
    cairo_set_font_size(cr, axisTitleSize);
    const double titleOffset = tickLength + 3.0 + 0.73 * tickSize + 6.0;
    drawText(cr, (axes.box.left + axes.box.right) / 2.0, edge + outward * titleOffset, xTitle, 0.5,
             xOnTop ? 0.0 : 1.0);
    // Turned a quarter counter-clockwise, the title reads upward with its baseline towards the
    // labels, 6 units left of the widest one.
    drawText(cr, labelRight - yTicks.widest - 6.0, (axes.box.top + axes.box.bottom) / 2.0, yTitle, 0.5,
             0.0, pi / 2.0);
}

// The panel's name on the first line of its area, above everything else.
void panelLabel(cairo_t *cr, const Box &area, const std::string &label) {
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_font_size(cr, axisTitleSize);
    drawText(cr, area.left, area.top + 0.73 * axisTitleSize, label, 0.0, 0.0);
}

// A clip can only shrink until the state is restored, so each caller puts this between cairo_save
// and cairo_restore.
void clipTo(cairo_t *cr, const Box &box) {
    cairo_rectangle(cr, box.left, box.top, box.width(), box.height());
    cairo_clip(cr);
}

// --- (a) the fit

struct FitRange {
    double fLow, fHigh, vLow, vHigh;
};

// The range covers the data with their error bars and the median curve. The sampled models are
// left out on purpose of scale: a stray one is cut off at the frame and does not squeeze the data.
FitRange fitRange(const InversionFigureInput &input) {
    const InversionData &d = input.result.data;
    // Inverted infinities let the first value set both ends. Without any data they reach padRange
    // unchanged, which turns them into a small finite range.
    FitRange r{INFINITY, -INFINITY, INFINITY, -INFINITY};
    for (std::size_t i = 0; i < d.frequency_hz.size(); ++i) {
        r.fLow = std::min(r.fLow, d.frequency_hz[i]);
        r.fHigh = std::max(r.fHigh, d.frequency_hz[i]);
        r.vLow = std::min(r.vLow, d.velocity_mps[i] - d.sigma_mps[i]);
        r.vHigh = std::max(r.vHigh, d.velocity_mps[i] + d.sigma_mps[i]);
    }
    for (double v : input.result.medianCurve_mps)
        if (std::isfinite(v)) {
            r.vLow = std::min(r.vLow, v);
            r.vHigh = std::max(r.vHigh, v);
        }
    padRange(r.fLow, r.fHigh, 0.04);
    padRange(r.vLow, r.vHigh, 0.08);
    // Padding can push the lower end below zero, where neither frequency nor velocity has a
    // meaning: 5 to 305 m/s padded by 0.08 would start at -19 and starts at 0 instead.
    r.fLow = std::max(r.fLow, 0.0);
    r.vLow = std::max(r.vLow, 0.0);
    return r;
}

// Strokes y over x in the colour and width already set. A y that is not finite breaks the line,
// and the next finite one starts a new piece, so gaps are not bridged. x is not tested and must be
// finite; where the lengths differ, the shorter one counts.
void polyline(cairo_t *cr, const Axes &axes, const std::vector<double> &x,
              const std::vector<double> &y) {
    bool drawing = false;
    for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
        if (!std::isfinite(y[i])) {
            drawing = false;
            continue;
        }
        if (drawing)
            cairo_line_to(cr, axes.x(x[i]), axes.y(y[i]));
        else
            cairo_move_to(cr, axes.x(x[i]), axes.y(y[i]));
        drawing = true;
    }
    cairo_stroke(cr);
}

// Draws one legend row centred on y, with the symbol in the first 16 units and the text from 21
// on. Kind 0 is the data, 1 the sampled models, anything else the median. The symbol's line width
// and colour are undone again, while the black text colour and the legend font size stay set for
// the caller.
void legendRow(cairo_t *cr, double x, double y, int kind, const std::string &text) {
    cairo_save(cr);
    if (kind == 0) {  // data: a dot with a bar
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_set_line_width(cr, 0.8);
        cairo_move_to(cr, x + 8.0, y - 4.0);
        cairo_line_to(cr, x + 8.0, y + 4.0);
        cairo_stroke(cr);
        cairo_arc(cr, x + 8.0, y, 2.2, 0, 2 * pi);
        cairo_fill(cr);
    } else {
        if (kind == 1)
            cairo_set_source_rgba(cr, 0.35, 0.45, 0.65, 0.5);
        else
            cairo_set_source_rgb(cr, 0.80, 0.10, 0.10);
        cairo_set_line_width(cr, kind == 1 ? 0.8 : 2.0);
        cairo_move_to(cr, x, y);
        cairo_line_to(cr, x + 16.0, y);
        cairo_stroke(cr);
    }
    cairo_restore(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_font_size(cr, legendSize);
    drawText(cr, x + 21.0, y, text, 0.0, 0.5);
}

void drawFitPanel(cairo_t *cr, const InversionFigureInput &input, const Box &area) {
    const InversionResult &result = input.result;
    const FitRange range = fitRange(input);
    // The vertical ticks come first because their widest label decides where the plot begins; the
    // plot's width, and with it the horizontal ticks, follows from that.
    const Ticks vTicks = makeTicks(cr, range.vLow, range.vHigh, area.height(), false);
    const Box box{area.left + leftAxisWidth(vTicks), area.top + labelRoom, area.right,
                  area.bottom - bottomAxisHeight()};
    const Axes axes{box, range.fLow, range.fHigh, range.vLow, range.vHigh};

    // What is painted later covers what came before: faint models, error bars, dots, then the
    // median. The frame follows once the clip is lifted, so its line is not cut in half along the
    // edge.
    cairo_save(cr);
    clipTo(cr, box);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_source_rgba(cr, 0.35, 0.45, 0.65, 0.28);
    cairo_set_line_width(cr, 0.6);
    for (const std::vector<double> &curve : input.sampleCurves_mps)
        polyline(cr, axes, input.curveFrequencies_hz, curve);
    const InversionData &d = result.data;
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, 0.7);
    for (std::size_t i = 0; i < d.frequency_hz.size(); ++i) {
        const double x = axes.x(d.frequency_hz[i]);
        cairo_move_to(cr, x, axes.y(d.velocity_mps[i] - d.sigma_mps[i]));
        cairo_line_to(cr, x, axes.y(d.velocity_mps[i] + d.sigma_mps[i]));
        cairo_stroke(cr);
    }
    // Dots shrink as the data get denser: in a box 260 units wide, 40 points give 260 / 164 = 1.6
    // units, while 10 points are held at 2.4. The added 1 keeps the division valid without data.
    const double radius = std::clamp(
        box.width() / (4.0 * static_cast<double>(d.frequency_hz.size() + 1)), 0.9, 2.4);
    for (std::size_t i = 0; i < d.frequency_hz.size(); ++i) {
        cairo_arc(cr, axes.x(d.frequency_hz[i]), axes.y(d.velocity_mps[i]), radius, 0, 2 * pi);
        cairo_fill(cr);
    }
    cairo_set_source_rgb(cr, 0.80, 0.10, 0.10);
    cairo_set_line_width(cr, 2.0);
    polyline(cr, axes, d.frequency_hz, result.medianCurve_mps);
    cairo_restore(cr);

    frameAndAxes(cr, axes, makeTicks(cr, range.fLow, range.fHigh, box.width(), true), vTicks,
                 "Frequency (Hz)", "Phase velocity (m/s)", false);
    panelLabel(cr, area, "(a) Data and fitted curves");

    // The legend where dispersion curves seldom are: top right.
    // When nothing fits within the error the ensemble is the best models
    // found, and the legend says so.
    const std::string models = std::string(result.misfitAboveError
                                               ? "best models, none within the error ("
                                               : "accepted models (") +
                               std::to_string(input.sampleCurves_mps.size()) + " of " +
                               std::to_string(result.accepted.size()) + ")";
    // The size must be set before the texts are measured, or the white box would not fit them. Its
    // width is 4 of padding, 21 up to the text, the longer text, and 4 of padding again.
    cairo_set_font_size(cr, legendSize);
    const double width = 21.0 + std::max(textWidth(cr, models), textWidth(cr, "data \u00b1 1 \u03c3")) +
                         8.0;
    const double left = box.right - width - 4.0, top = box.top + 4.0;
    cairo_set_source_rgba(cr, 1, 1, 1, 0.85);
    cairo_rectangle(cr, left, top, width, 40.0);
    cairo_fill(cr);
    legendRow(cr, left + 4.0, top + 8.0, 0, "data \u00b1 1 \u03c3");
    legendRow(cr, left + 4.0, top + 20.0, 1, models);
    legendRow(cr, left + 4.0, top + 32.0, 2, "median model");
}

// --- (b) Vs against depth

void band(cairo_t *cr, const Axes &axes, const std::vector<double> &depth,
          const std::vector<double> &low, const std::vector<double> &high) {
    if (depth.empty()) return;
    cairo_move_to(cr, axes.x(low[0]), axes.y(depth[0]));
    for (std::size_t i = 1; i < depth.size(); ++i) cairo_line_to(cr, axes.x(low[i]), axes.y(depth[i]));
    // Testing before the decrement lets the unsigned index run down to 0 and stop without wrapping
    // round.
    for (std::size_t i = depth.size(); i-- > 0;) cairo_line_to(cr, axes.x(high[i]), axes.y(depth[i]));
    cairo_close_path(cr);
    cairo_fill(cr);
}

// Depth grows downward from 0 at the top edge, and the velocity axis sits there too, so the room
// for its labels is taken above the box and the box itself reaches the bottom of the area.
void drawProfilePanel(cairo_t *cr, const InversionFigureInput &input, const Box &area) {
    const InversionResult &result = input.result;
    const VsProfile &p = result.profile;
    double vLow = INFINITY, vHigh = -INFINITY;
    for (std::size_t i = 0; i < p.depth_m.size(); ++i) {
        vLow = std::min(vLow, p.p05[i]);
        vHigh = std::max(vHigh, p.p95[i]);
    }
    padRange(vLow, vHigh, 0.06);
    vLow = std::max(vLow, 0.0);
    // The last depth is taken as the deepest, so the depths must ascend. Without a profile the
    // axis shows 30 m, and it is at least 1 m long so that the range cannot be empty.
    const double depthMax = p.depth_m.empty() ? 30.0 : std::max(p.depth_m.back(), 1.0);
    const Ticks dTicks = makeTicks(cr, 0.0, depthMax, area.height(), false);
    // The same sum as bottomAxisHeight, used above the box: with labelRoom the plot starts about
    // 43.8 units below the top of the area.
    const double axisTop = tickLength + 3.0 + 0.73 * tickSize + 6.0 + 0.73 * axisTitleSize + 2.0;
    const Box box{area.left + leftAxisWidth(dTicks), area.top + labelRoom + axisTop, area.right,
                  area.bottom};
    const Axes axes{box, vLow, vHigh, 0.0, depthMax, true};

    cairo_save(cr);
    clipTo(cr, box);
    // The bands are opaque, so the wide one has to be painted before the narrow one that lies
    // inside it.
    cairo_set_source_rgb(cr, 0.80, 0.86, 0.95);
    band(cr, axes, p.depth_m, p.p05, p.p95);
    cairo_set_source_rgb(cr, 0.55, 0.68, 0.88);
    band(cr, axes, p.depth_m, p.p16, p.p84);
    cairo_set_source_rgb(cr, 0.05, 0.15, 0.45);
    cairo_set_line_width(cr, 2.0);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    polyline(cr, axes, p.p50, p.depth_m);
    // Below the depth of investigation the models are the prior, not the data.
    const double d = result.investigationDepth_m;
    // Shading needs some depth left below the limit. The line that follows is drawn for any
    // positive limit: at depthMax it lies on the lower edge, and deeper than that it falls outside
    // the clip. Zero gives neither.
    if (d > 0.0 && d < depthMax) {
        cairo_set_source_rgba(cr, 0.25, 0.25, 0.25, 0.16);
        cairo_rectangle(cr, box.left, axes.y(d), box.width(), box.bottom - axes.y(d));
        cairo_fill(cr);
    }
    if (d > 0.0) {
        const double dashes[] = {5.0, 3.0};
        cairo_set_dash(cr, dashes, 2, 0.0);
        cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
        cairo_set_line_width(cr, 1.0);
        cairo_move_to(cr, box.left, axes.y(d));
        cairo_line_to(cr, box.right, axes.y(d));
        cairo_stroke(cr);
        cairo_set_dash(cr, nullptr, 0, 0.0);
        cairo_set_font_size(cr, legendSize);
        const std::string label = "investigated to " + formatGeneral(std::round(d * 10.0) / 10.0) + " m";
        // The label stands above the line when at least 14 units are free there, otherwise below
        // it, so that a shallow limit does not push the text out through the top of the plot.
        // Depths are rounded to 0.1 m, 23.47 giving 23.5.
        const bool above = axes.y(d) - box.top >= 14.0;
        const double y = axes.y(d) + (above ? -4.0 : 4.0 + capHeight(cr));
        drawText(cr, box.right - 4.0, y, label, 1.0, 0.0);
        // The second line goes to the other side of the dashed line.
        if (result.vs30Extrapolated)
            drawText(cr, box.right - 4.0,
                     axes.y(d) + (above ? 4.0 + capHeight(cr) : 8.0 + 2.0 * capHeight(cr)),
                     "Vs30 extrapolated below", 1.0, 0.0);
    }
    cairo_restore(cr);

    frameAndAxes(cr, axes, makeTicks(cr, vLow, vHigh, box.width(), true), dTicks, "Vs (m/s)",
                 "Depth (m)", true);
    cairo_set_font_size(cr, legendSize);
    const double legendTop = box.bottom - 34.0;
    const double left = box.left + 4.0;
    // The swatches repeat the fill colours used above and must be changed together with them.
    const struct {
        double r, g, b;
        const char *text;
    } rows[] = {
        {0.80, 0.86, 0.95, "5-95 %"}, {0.55, 0.68, 0.88, "16-84 %"}, {0.05, 0.15, 0.45, "median"}};
    cairo_set_source_rgba(cr, 1, 1, 1, 0.85);
    cairo_rectangle(cr, left, legendTop - 2.0, 62.0, 34.0);
    cairo_fill(cr);
    for (int i = 0; i < 3; ++i) {
        const double y = legendTop + 5.0 + 10.0 * i;
        cairo_set_source_rgb(cr, rows[i].r, rows[i].g, rows[i].b);
        // The bands get swatches 7 units high, the median a bar 2 units high, as thick as its line
        // in the plot.
        if (i < 2)
            cairo_rectangle(cr, left + 3.0, y - 3.5, 14.0, 7.0);
        else
            cairo_rectangle(cr, left + 3.0, y - 1.0, 14.0, 2.0);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        drawText(cr, left + 21.0, y, rows[i].text, 0.0, 0.5);
    }
    panelLabel(cr, area, "(b) Vs profile");
}

// --- (c) Vs30

struct Boundary {
    double vs30;  // m/s
    std::string below, above;
};

// Where a code's class changes across [low, high], found from the class
// functions themselves so that the boundaries have one home.
std::vector<Boundary> classBoundaries(std::string (*classOf)(double), double low, double high) {
    std::vector<Boundary> found;
    constexpr int samples = 400;
    double previous = low;
    std::string previousClass = classOf(low);
    for (int i = 1; i <= samples; ++i) {
        const double v = low + (high - low) * i / samples;
        const std::string c = classOf(v);
        if (c != previousClass) {
            double a = previous, b = v;
            // a keeps the old class and b a different one throughout. Fifty halvings shrink a step
            // of 1 m/s to about 1e-15, below what a double resolves at such values, so b ends as
            // practically the first value of the new class.
            for (int k = 0; k < 50; ++k) {
                const double mid = 0.5 * (a + b);
                (classOf(mid) == previousClass ? a : b) = mid;
            }
            found.push_back({b, previousClass, c});
            previousClass = c;
        }
        previous = v;
    }
    return found;
}

// Draws one code's boundaries over the full height of the plot and its class names in a row
// centred on y. The lines and names share a colour, and the dashes keep two codes apart where
// their boundaries coincide.
void classRow(cairo_t *cr, const Axes &axes, std::string (*classOf)(double), double y, double r,
              double g, double b, bool dashed, const std::string &code) {
    const std::vector<Boundary> boundaries = classBoundaries(classOf, axes.xLow, axes.xHigh);
    cairo_save(cr);
    cairo_set_source_rgb(cr, r, g, b);
    cairo_set_line_width(cr, 1.2);
    const double dashes[] = {4.0, 2.5};
    if (dashed) cairo_set_dash(cr, dashes, 2, 0.0);
    for (const Boundary &boundary : boundaries) {
        cairo_move_to(cr, axes.x(boundary.vs30), axes.box.top);
        cairo_line_to(cr, axes.x(boundary.vs30), axes.box.bottom);
        cairo_stroke(cr);
    }
    cairo_set_dash(cr, nullptr, 0, 0.0);
    // Each class's name in the middle of its stretch, when it fits there.
    cairo_set_font_size(cr, legendSize);
    // With both ends of the axis added, k boundaries give k + 1 stretches, so a range without any
    // boundary still gets its one class name.
    std::vector<double> edges{axes.xLow};
    for (const Boundary &boundary : boundaries) edges.push_back(boundary.vs30);
    edges.push_back(axes.xHigh);
    double codeRight = axes.box.left + 3.0 + textWidth(cr, code + ":") + 4.0;
    drawText(cr, axes.box.left + 3.0, y, code + ":", 0.0, 0.5);
    for (std::size_t i = 0; i + 1 < edges.size(); ++i) {
        // The class is asked for at the middle of the stretch, well away from the boundaries,
        // where rounding could tip it to either side.
        const std::string name = classOf(0.5 * (edges[i] + edges[i + 1]));
        const double x = 0.5 * (axes.x(edges[i]) + axes.x(edges[i + 1]));
        const double half = 0.5 * textWidth(cr, name);
        // codeRight is the right end of the last text in the row. A name is left out if it would
        // run into that text, or if its stretch is not at least 4 units wider than the name.
        if (x - half < codeRight || axes.x(edges[i + 1]) - axes.x(edges[i]) < 2.0 * half + 4.0) continue;
        drawText(cr, x, y, name, 0.5, 0.5);
        codeRight = x + half + 2.0;
    }
    cairo_restore(cr);
}

void drawVs30Panel(cairo_t *cr, const InversionFigureInput &input, const Box &area) {
    const InversionResult &result = input.result;
    double low = INFINITY, high = -INFINITY;
    for (const InvertedModel &m : result.accepted) {
        low = std::min(low, m.vs30_mps);
        high = std::max(high, m.vs30_mps);
    }
    // Without accepted models the range starts from the median, or from 200 when there is none.
    // 200 then widens to 170 to 230 and, once padded, to 167 to 233.
    if (!std::isfinite(low)) low = high = result.vs30Median > 0.0 ? result.vs30Median : 200.0;
    // At least +-15 % of the median, so that a sharp result still shows
    // where the nearest class boundaries lie.
    const double median = result.vs30Median > 0.0 ? result.vs30Median : 0.5 * (low + high);
    low = std::min(low, 0.85 * median);
    high = std::max(high, 1.15 * median);
    padRange(low, high, 0.05);
    low = std::max(low, 0.0);
    std::vector<double> counts(histogramBins, 0.0);
    // Models from 240 to 260 with a median of 250 give an axis from 208.75 to 291.25 and bins
    // 3.4375 wide, so 250 falls in bin 41.25 / 3.4375 = 12.
    const double width = (high - low) / histogramBins;
    for (const InvertedModel &m : result.accepted) {
        // The clamp keeps the index inside the array: a value equal to high would give bin 24, one
        // past the end, and is counted in bin 23.
        const int bin = std::clamp(static_cast<int>((m.vs30_mps - low) / width), 0, histogramBins - 1);
        counts[static_cast<std::size_t>(bin)] += 1.0;
    }
    const double total = std::max<double>(1.0, static_cast<double>(result.accepted.size()));
    double peak = 0.0;
    // The assignment inside max turns each count into a percentage in place while the largest is
    // sought: 30 of 200 models become 15. The divisor is at least 1, so an empty set gives zeros.
    for (double &c : counts) peak = std::max(peak, c = 100.0 * c / total);
    // The tallest bar reaches 1 / 1.45, about 69 %, of the height. With no bars the axis still
    // runs to 1.45, which keeps the range valid.
    const double yHigh = std::max(peak, 1.0) * 1.45;  // room for the class rows at the top
    const Ticks yTicks = makeTicks(cr, 0.0, yHigh, area.height(), false);
    const Box box{area.left + leftAxisWidth(yTicks), area.top + labelRoom, area.right,
                  area.bottom - bottomAxisHeight()};
    const Axes axes{box, low, high, 0.0, yHigh};

    cairo_save(cr);
    clipTo(cr, box);
    for (int i = 0; i < histogramBins; ++i) {
        const double left = axes.x(low + i * width), right = axes.x(low + (i + 1) * width);
        const double top = axes.y(counts[static_cast<std::size_t>(i)]);
        cairo_rectangle(cr, left, top, right - left, box.bottom - top);
        cairo_set_source_rgb(cr, 0.62, 0.70, 0.80);
        // Keeps the path after filling, so that the stroke below outlines the same rectangle.
        cairo_fill_preserve(cr);
        cairo_set_source_rgb(cr, 0.30, 0.38, 0.50);
        cairo_set_line_width(cr, 0.5);
        cairo_stroke(cr);
    }
    classRow(cr, axes, siteClassAsce722, box.top + 9.0, 0.10, 0.25, 0.65, false, "ASCE 7-22");
    classRow(cr, axes, siteClassEc8, box.top + 21.0, 0.05, 0.45, 0.15, true, "EC8");
    // The median and its 5-95 % interval.
    cairo_set_source_rgb(cr, 0.80, 0.10, 0.10);
    cairo_set_line_width(cr, 1.8);
    // Starts below both class rows, whose centres are 9 and 21 units from the top, so the line
    // does not cross the names.
    cairo_move_to(cr, axes.x(result.vs30Median), box.top + 28.0);
    cairo_line_to(cr, axes.x(result.vs30Median), box.bottom);
    cairo_stroke(cr);
    const double barY = box.top + 33.0;
    cairo_set_line_width(cr, 1.2);
    cairo_move_to(cr, axes.x(result.vs30P05), barY);
    cairo_line_to(cr, axes.x(result.vs30P95), barY);
    // The end marks join the bar's path, and the one stroke after the loop draws all three lines.
    for (double v : {result.vs30P05, result.vs30P95}) {
        cairo_move_to(cr, axes.x(v), barY - 3.0);
        cairo_line_to(cr, axes.x(v), barY + 3.0);
    }
    cairo_stroke(cr);
    cairo_set_font_size(cr, legendSize);
    const std::string medianText = "median " + formatGeneral(std::round(result.vs30Median)) + " m/s";
    // The text goes right of the median line unless it would come within 2 units of the frame;
    // then it is set to the left and ends at the line.
    const bool rightSide = axes.x(result.vs30Median) + 4.0 + textWidth(cr, medianText) < box.right - 2.0;
    drawText(cr, axes.x(result.vs30Median) + (rightSide ? 4.0 : -4.0), barY + 12.0, medianText,
             rightSide ? 0.0 : 1.0, 0.5);
    if (result.vs30Extrapolated) {
        cairo_set_source_rgb(cr, 0.75, 0.05, 0.05);
        cairo_set_font_size(cr, axisTitleSize);
        drawText(cr, box.right - 4.0, box.bottom - 6.0, "extrapolated", 1.0, 0.0);
    }
    cairo_restore(cr);

    frameAndAxes(cr, axes, makeTicks(cr, low, high, box.width(), true), yTicks, "Vs30 (m/s)",
                 "Accepted models (%)", false);
    panelLabel(cr, area, "(c) Vs30 and site class");
}

}  // namespace

// Sets up the page and fonts, writes the title and the Vs30 line from the top down, then gives the
// three panels the height that is left. The regular face chosen here is the one the panels measure
// and draw with, so it must be set before they are called.
void drawInversionFigure(cairo_t *cr, const InversionFigureInput &input, const FigureOptions &options,
                         double width, double height) {
    (void)options;
    // The smaller ratio is used both ways, so the layout fits the surface and text is not
    // stretched.
    const double scale = std::min(width / referenceWidth, height / referenceHeight);
    const double w = width / scale, h = height / scale;  // units
    const FontFace regular(figureFontFace(regularFontFile, false));
    const FontFace bold(figureFontFace(boldFontFile, true));

    cairo_save(cr);
    beginPage(cr, scale);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_font_face(cr, bold.get());
    cairo_set_font_size(cr, titleSize);
    std::string name = validUtf8(input.name);
    std::string title = "Inversion of " + name;
    // Each pass drops 8 bytes from the front and puts back a 3-byte ellipsis, so a name of 40
    // bytes goes to 35, then 30, and the loop ends by 12 bytes at the latest. From the second pass
    // on the old ellipsis is among the bytes dropped. A cut may split a character, so the title is
    // made valid again before it is measured.
    while (name.size() > 12 && textWidth(cr, title) > w - 2.0 * margin) {
        name = "\u2026" + name.substr(std::min(name.size(), std::size_t{8}));
        title = "Inversion of " + validUtf8(name);
    }
    drawText(cr, margin, margin + 0.73 * titleSize, title, 0.0, 0.0);
    cairo_set_font_face(cr, regular.get());
    // The line with its warnings can be longer than the page is wide: the
    // warning then goes on a line of its own, in red, set smaller where
    // it still does not fit.
    const std::string line = vs30Line(input.result);
    const double room = w - 2.0 * margin;
    const std::size_t warning = line.find("; unreliable: ");
    double baseline = margin + 0.73 * titleSize + 8.0 + 0.73 * subtitleSize;
    // Writes one line at the current baseline, which is captured by reference so that moving it
    // between calls takes effect. Text too wide for the room is scaled to fit: 1000 units in a
    // room of 776 sets the size to 9.5 x 0.776 = 7.4.
    const auto fitted = [&](const std::string &text) {
        cairo_set_font_size(cr, subtitleSize);
        const double needed = textWidth(cr, text);
        if (needed > room) cairo_set_font_size(cr, subtitleSize * room / needed);
        drawText(cr, margin, baseline, text, 0.0, 0.0);
    };
    cairo_set_font_size(cr, subtitleSize);
    if (warning == std::string::npos || textWidth(cr, line) <= room) {
        fitted(line);
    } else {
        fitted(line.substr(0, warning));
        baseline += 1.35 * subtitleSize;
        cairo_set_source_rgb(cr, 0.78, 0.1, 0.1);
        // 14 is the length of the marker searched for above; the two must change together. The
        // marker is replaced by a capitalised start, as this is now a line of its own.
        fitted("Unreliable: " + line.substr(warning + 14));
        cairo_set_source_rgb(cr, 0, 0, 0);
    }
    cairo_set_font_size(cr, subtitleSize);

    // The panels start below whichever line came last, so a separate warning line makes them
    // shorter and does not overlap them.
    const double top = baseline + 14.0;
    const double bottom = h - margin;
    // The width left for the panels after both margins and both gaps: 748 units on an 800-unit
    // page, split into 299.2 for (a), 209.4 for (b) and the remaining 239.4 for (c).
    const double span = w - 2.0 * margin - 2.0 * panelGap;
    const double aRight = margin + 0.40 * span;
    const double bRight = aRight + panelGap + 0.28 * span;
    drawFitPanel(cr, input, {margin, top, aRight, bottom});
    drawProfilePanel(cr, input, {aRight + panelGap, top, bRight, bottom});
    drawVs30Panel(cr, input, {bRight + panelGap, top, w - margin, bottom});
    cairo_restore(cr);
}

}  // namespace sorvane
