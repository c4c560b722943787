// The viewer: layout and raster without a display, then the real window on
// Xvfb, compared pixel for pixel with a picture the test draws itself from
// the window's rules; and the interactive driver run as the built program.
#include <gtest/gtest.h>
// after gtest, whose internals use the name None that Xlib defines
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <future>
#include <limits>
#include <thread>

#include <signal.h>

#include "render/render.h"
#include "support.h"
#include "viewer/viewer.h"
#include "xsupport.h"

using namespace sorvane;

namespace {

// Windows are looked up by these titles, so a title changed in the program shows up here as a
// window that never appears.
const char *const viewerTitle = "Sorvane 1.01 - SEG-2 Phase Shift Viewer";
const char *const limitsTitle = "Sorvane 1.01 - Analysis limits";
const char *const busyTitle = "Sorvane 1.01 - Calculating";

// ---------------------------------------------------------------- no display

TEST(ViewerLayout, PanelsFollowTheWindowWithAHundredPixelFloor) {
    // A panel is (width - 145) / 2 wide in whole pixels and height - 126 high. 1100 gives 955 / 2
    // = 477, while 1101 and 1102 both give 478. 344 x 225 is the last size below the floor: both
    // sides come to 99 and are raised to 100.
    struct Case {
        int width, height, panelWidth, panelHeight;
    } cases[] = {
        {1100, 720, 477, 594}, {1920, 1080, 887, 954}, {1101, 720, 478, 594},
        {1102, 720, 478, 594}, {344, 225, 100, 100},   {100, 50, 100, 100},
    };
    for (const Case &c : cases) {
        ViewerLayout layout = viewerLayout(c.width, c.height);
        EXPECT_EQ(layout.panelWidth, c.panelWidth) << c.width;
        EXPECT_EQ(layout.panelHeight, c.panelHeight) << c.height;
    }
}

TEST(TracePoints, OnePointPerRowFromFirstToLastSample) {
    // Trace 0 of 3 in a 400-wide panel is centred at 55 + 200 / 3; mean 2.5
    // and deviation 2.5 give a gain of 0.42 * 400 / 3 / 2.5 = 22.4.
    const ViewerLayout layout{400, 5};
    const std::vector<double> samples{0, 1, 2, 3, 4, 5};
    const std::vector<TracePoint> line = tracePoints(samples, 0, 3, layout);
    ASSERT_EQ(line.size(), 5u);
    // Rows pick samples trunc(r / 4 * 5) = 0, 1, 2, 3, 5.
    const int xs[] = {65, 88, 110, 132, 177};
    for (int r = 0; r < 5; ++r) {
        // x is cut, not rounded: the first sample lies at 121.67 - 2.5 * 22.4 = 65.67, drawn at
        // 65, and the last at 121.67 + 56 = 177.67, drawn at 177. The deviation in the gain is the
        // largest distance from the mean, here 2.5.
        EXPECT_EQ(line[r].x, xs[r]) << r;
        EXPECT_EQ(line[r].y, 78 + r);
    }
}

TEST(TracePoints, EdgeCases) {
    const ViewerLayout layout{477, 594};
    // A line needs two samples; with none or one the result is empty and not a single point.
    EXPECT_TRUE(tracePoints({}, 0, 3, layout).empty());
    EXPECT_TRUE(tracePoints({7.0}, 0, 3, layout).empty());

    // Constant trace: a vertical line through the slot's centre.
    const std::vector<TracePoint> flat = tracePoints({3.0, 3.0, 3.0}, 2, 3, layout);
    ASSERT_EQ(flat.size(), 594u);
    // Slot 2 of 3 is centred at 55 + 397.5 = 452.5, cut to 452. The deviation of this trace is
    // zero, so a division by it must not reach x.
    for (const TracePoint &p : flat) EXPECT_EQ(p.x, int(55 + 2.5 * 477 / 3));
    EXPECT_EQ(flat.back().y, 78 + 593);

    // A panel lower than 2 rows still gets two points.
    EXPECT_EQ(tracePoints({1.0, 2.0}, 0, 2, ViewerLayout{100, 1}).size(), 2u);

    // Samples that are not finite are drawn at the clamp values.
    const double inf = std::numeric_limits<double>::infinity();
    // One NaN spoils the mean, and with it every point of the trace, so even the finite first
    // sample ends at the lower clamp.
    const std::vector<TracePoint> wild = tracePoints({0.0, std::nan(""), inf, -inf}, 0, 2,
                                                     ViewerLayout{100, 4});
    ASSERT_EQ(wild.size(), 4u);
    for (const TracePoint &p : wild) EXPECT_EQ(p.x, -32760);  // the mean is NaN

    // A huge window width pushes x past the coordinate space.
    const std::vector<TracePoint> far = tracePoints({0.0, 1.0}, 0, 1, ViewerLayout{200000, 2});
    // The centre is 55 + 100000 and the gain 0.42 * 200000 / 0.5 = 168000. The first sample lands
    // at 100055 - 84000 = 16055, the second at 184055, which is held at 32760 because X points
    // have 16-bit coordinates.
    EXPECT_EQ(far[0].x, 16055);
    EXPECT_EQ(far[1].x, 32760);
}

// The image rule written out per pixel, as the oracle for the fast raster.
unsigned long expectedPixel(const Dispersion &d, const std::vector<double> &peaks,
                            const std::vector<unsigned long> &palette, ContrastType contrast, int x,
                            int y, int width, int height) {
    // Contrast, column scale and cell index come from the program's own helpers, so this oracle
    // checks how pixels map to cells and how levels are rounded. A change inside those helpers
    // moves both sides of the comparison together.
    const int nf = d.frequencyCount, nv = d.velocityCount, n = int(palette.size());
    // Window rows count downwards and velocities upwards, hence the flip: with 5 velocities in 11
    // rows, y = 0 shows cell 4 and y = 10 gives 50 / 11 = 4 and shows cell 0.
    const int v = (nv - 1) - std::min(nv - 1, (nv * y) / height);
    const int f = std::min(nf - 1, (x * nf) / width);
    const double c = applyContrast(d.amplitude[cellIndex(nf, v, f)] / columnScale(peaks[f]), contrast);
    // Rounds to the nearest of n levels: with 64 entries, 0.25 gives 15.75 + 0.5, cut to 16, and a
    // column's peak gives 63.
    int k = int(c * (n - 1) + 0.5);
    k = std::min(k, n - 1);
    if (k <= 0) k = 0;
    return palette[std::size_t(k)];
}

// Stored one velocity row after another, with frequency running fastest. The factor f + 1 gives
// the columns different heights, so a raster scaled by one peak for the whole grid would not
// match.
Dispersion smallGrid(int nf, int nv) {
    Dispersion d;
    d.frequencyCount = nf;
    d.velocityCount = nv;
    for (int v = 0; v < nv; ++v)
        for (int f = 0; f < nf; ++f)
            d.amplitude.push_back(std::fabs(std::sin(0.7 * f + 1.3 * v)) * (f + 1));
    return d;
}

TEST(ViewerRaster, MatchesThePerPixelRule) {
    // Neighbouring entries differ, so a level that is off by one gives a wrong pixel. The set top
    // byte makes the comparison cover all 32 bits.
    std::vector<unsigned long> palette(64);
    for (std::size_t i = 0; i < palette.size(); ++i) palette[i] = 0x01000000u + 7 * i;
    // The first case is the image of the default window, one pixel smaller each way than its 477 x
    // 594 panel. The others enlarge both ways, skip cells both ways (50 x 40 into 20 x 9), and
    // enlarge columns while skipping rows (3 x 200 into 5 x 17).
    struct Case {
        int nf, nv, width, height;
    } cases[] = {{110, 130, 476, 593}, {7, 5, 30, 11}, {50, 40, 20, 9}, {3, 200, 5, 17}};
    for (const Case &c : cases)
        for (ContrastType contrast :
             {ContrastType::Normal, ContrastType::Enhanced, ContrastType::Strong}) {
            Dispersion d = smallGrid(c.nf, c.nv);
            // Eight bytes beyond the pixels of each row, filled with a marker byte, show whether
            // the raster steps by the stride and stops at the row's width.
            const std::size_t stride = std::size_t(c.width) * 4 + 8;  // padded rows
            std::vector<unsigned char> data(stride * std::size_t(c.height), 0xAB);
            fillPixels32(cellLevels(d, contrast, 64), c.nf, c.nv, palette, c.width, c.height,
                         data.data(), stride);
            const std::vector<double> peaks = columnPeaks(d);
            // Mismatches are counted and reported once for each case, as a wrong rule could
            // otherwise print a failure for hundreds of thousands of pixels.
            int wrong = 0;
            for (int y = 0; y < c.height; ++y) {
                for (int x = 0; x < c.width; ++x) {
                    // Copied out as one 32-bit value in the machine's byte order; memcpy avoids
                    // reading the byte buffer through a pointer of another type.
                    std::uint32_t got;
                    std::memcpy(&got, &data[std::size_t(y) * stride + std::size_t(x) * 4], 4);
                    wrong += got != expectedPixel(d, peaks, palette, contrast, x, y, c.width, c.height);
                }
                // The padding after each row is left alone.
                EXPECT_EQ(data[std::size_t(y) * stride + std::size_t(c.width) * 4], 0xAB);
            }
            EXPECT_EQ(wrong, 0) << c.nf << "x" << c.nv << " into " << c.width << "x" << c.height
                                << " contrast " << contrastName(contrast);
        }
}

TEST(ViewerRaster, CellLevelsScaleColumnsAndClamp) {
    Dispersion d;
    d.frequencyCount = 3;
    d.velocityCount = 2;
    // Column 0 peaks at 4; column 1 is all zero; column 2 peaks at 1e-13 and
    // is therefore not scaled.
    d.amplitude = {1.0, 0.0, 1e-13, 4.0, 0.0, 0.0};
    // The amplitudes are two velocity rows of three frequencies. In column 0, 1 of 4 gives 15.75 +
    // 0.5, cut to 16. Scaling column 2 by its own tiny peak would give 63 where 0 is expected, and
    // the zero column must not be divided by its peak.
    const std::vector<int> levels = cellLevels(d, ContrastType::Normal, 64);
    const std::vector<int> expected = {int(0.25 * 63 + 0.5), 0, 0, 63, 0, 0};
    EXPECT_EQ(levels, expected);
    // NaN is bent to 1 by the contrast curve: the top entry.
    d.amplitude = {std::nan(""), 0.5, 1.0, 1.0, 1.0, 1.0};
    EXPECT_EQ(cellLevels(d, ContrastType::Strong, 64)[0], 63);
    // Cell 1 is 0.5 in a column that peaks at 1: 0.5 to the power 0.65 is about 0.637, times 63
    // plus 0.5 is 40.6, so level 40.
    EXPECT_EQ(cellLevels(d, ContrastType::Enhanced, 64)[1], int(std::pow(0.5, 0.65) * 63 + 0.5));
}

// A curve point at a cell's frequency and velocity is marked inside the
// block of pixels that shows that cell, with its bar around it; sizes where
// cells cover several pixels and where pixels skip cells.
TEST(ViewerRaster, CurveMarksLandOnTheirCells) {
    Dispersion d;
    d.frequencyCount = 11;
    d.velocityCount = 21;
    // Eleven frequencies from 5 to 55 lie 5 Hz apart and 21 velocities from 100 to 1100 lie 50 m/s
    // apart. The points below therefore sit exactly on cell c, r, and the expected cell is known
    // without rounding.
    d.fmin = 5, d.fmax = 55, d.vmin = 100, d.vmax = 1100;
    // Images of 476 x 593 and 99 x 99 pixels give each cell several pixels; 7 x 11 pixels are too
    // few for 11 x 21 cells, so some cells are not shown at all.
    for (ViewerLayout layout : {ViewerLayout{477, 594}, ViewerLayout{100, 100}, ViewerLayout{8, 12}}) {
        const int width = layout.panelWidth - 1, height = layout.panelHeight - 1;
        const std::vector<int> columns = imageColumnCells(width, d.frequencyCount);
        const std::vector<int> rows = imageRowCells(height, d.velocityCount);
        for (int c = 0; c < d.frequencyCount; ++c)
            for (int r = 0; r < d.velocityCount; r += 4) {
                CurvePoint p;
                p.frequency = 5 + 5 * c;
                p.velocity = 100 + 50 * r;
                p.velocityLow = p.velocity - 40;
                p.velocityHigh = p.velocity + 60;
                // Only the lowest row is flagged, so the check on m.flagged below sees both
                // values.
                p.flags.nearField = r == 0;
                DispersionCurve curve;
                curve.points = {p};
                const std::vector<CurveMark> marks = curveMarks(curve, d, layout);
                // Ghosts get no mark, whatever else is flagged.
                for (CurveFlags ghost :
                     {CurveFlags{true}, CurveFlags{false, true, false, false, true}}) {
                    DispersionCurve ghosts = curve;
                    ghosts.points[0].flags = ghost;
                    EXPECT_TRUE(curveMarks(ghosts, d, layout).empty());
                }
                ASSERT_EQ(marks.size(), 1u);
                const CurveMark &m = marks[0];
                // The image starts one pixel inside the panel's frame, whose corner is at
                // panelWidth + 90, 78. Taking that off gives the pixel's place in the image, which
                // is what the cell tables are indexed by.
                const int x = m.x - (layout.panelWidth + 91), y = m.y - 79;
                ASSERT_GE(x, 0);
                ASSERT_LT(x, width);
                ASSERT_GE(y, 0);
                ASSERT_LT(y, height);
                // Where pixels skip cells, a neighbouring cell is shown.
                const int columnSlack = width < d.frequencyCount ? 1 : 0;
                const int rowSlack = height < d.velocityCount ? 1 : 0;
                EXPECT_LE(std::abs(columns[std::size_t(x)] - c), columnSlack) << layout.panelWidth;
                EXPECT_LE(std::abs(rows[std::size_t(y)] - r), rowSlack) << layout.panelHeight;
                // y grows downwards, so the upper end of the velocity bar has the smaller y. The
                // ends may coincide with the mark when the bar is shorter than a pixel.
                EXPECT_LE(m.yHigh, m.y);
                EXPECT_GE(m.yLow, m.y);
                EXPECT_EQ(m.flagged, r == 0);
            }
    }
}

// ---------------------------------------------------------------- on Xvfb

struct Scene {
    Seg2Data record;
    Analysis analysis;
};

// The gather is written as a file image and parsed again, so the scene holds what the reader makes
// of a record. The default limits depend on the sample interval and are therefore taken from the
// parsed record.
Scene makeScene(int traces, int samples, double interval) {
    GatherShape shape;
    shape.traces = traces;
    shape.samples = samples;
    shape.interval = interval;
    Scene s;
    s.record = parseSeg2(buildSeg2(syntheticGather(shape)));
    s.analysis = analyse(s.record, defaultParams(s.record.sampleInterval));
    return s;
}

// Built on first use and then shared by the tests, which saves repeating the analysis. It is
// const; a test that needs other limits changes a copy.
const Scene &scene() {
    static const Scene made = makeScene(12, 600, 0.0005);
    return made;
}

// What the viewer should show, all but the limits and dispersion shared by
// every case.
struct Shown {
    // The defaults are the state in which the viewer opens. Limits, dispersion and decimation have
    // no useful default and are filled in by startShown; a test then changes just the fields that
    // its keys should change.
    int width = 1100;
    int height = 720;
    PaletteType palette = PaletteType::Turbo;
    ContrastType contrast = ContrastType::Enhanced;
    AnalysisParams limits;
    Dispersion dispersion;
    int decimation = 1;
};

Shown startShown() {
    Shown shown;
    shown.limits = scene().analysis.limits;
    shown.dispersion = scene().analysis.dispersion;
    shown.decimation = scene().analysis.prepared.decimation;
    return shown;
}

Pixels readDrawable(Display *display, Drawable drawable, int width, int height) {
    Pixels result;
    XImage *image = XGetImage(display, drawable, 0, 0, unsigned(width), unsigned(height), AllPlanes,
                              ZPixmap);
    // Without an image the result holds no pixels, so a comparison fails on the size and no pixel
    // is read.
    if (!image) return result;
    result.width = width;
    result.height = height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) result.pixels.push_back(XGetPixel(image, x, y));
    XDestroyImage(image);
    return result;
}

struct Text {
    int x, y;
    std::string text;
};

// White with black texts, as the message box and the busy window draw.
Pixels textPicture(Display *display, int width, int height, const std::vector<Text> &texts) {
    const int screen = DefaultScreen(display);
    Pixmap pixmap = XCreatePixmap(display, RootWindow(display, screen), unsigned(width),
                                  unsigned(height), unsigned(DefaultDepth(display, screen)));
    // No font is set, so the server's default font draws the text, on the same server that shows
    // the program's window. The glyphs can then be compared pixel by pixel without the test
    // knowing their shape, as long as the program keeps to that font too.
    GC gc = XCreateGC(display, pixmap, 0, nullptr);
    XSetForeground(display, gc, WhitePixel(display, screen));
    XFillRectangle(display, pixmap, gc, 0, 0, unsigned(width), unsigned(height));
    XSetForeground(display, gc, BlackPixel(display, screen));
    for (const Text &t : texts)
        XDrawString(display, pixmap, gc, t.x, t.y, t.text.data(), int(t.text.size()));
    Pixels pixels = readDrawable(display, pixmap, width, height);
    XFreeGC(display, gc);
    XFreePixmap(display, pixmap);
    return pixels;
}

// The box has a fixed size, and only the first line varies. The y values are baselines, so the
// letters stand above 30 and 87.
Pixels boxPicture(Display *display, const std::string &line) {
    return textPicture(display, 620, 122, {{18, 30, line}, {18, 87, "Press Enter or Esc to close"}});
}

// The whole viewer window drawn by the test, with the image computed per
// pixel from the dispersion and a palette made on the test's connection.
Pixels viewerPicture(Display *display, const std::string &path, const Shown &s) {
    const int screen = DefaultScreen(display);
    // The panel size is worked out again here and not taken from viewerLayout, so an error in that
    // function shows up as a difference in the picture.
    const int pw = std::max(100, (s.width - 145) / 2), ph = std::max(100, s.height - 126);
    Pixmap pixmap = XCreatePixmap(display, RootWindow(display, screen), unsigned(s.width),
                                  unsigned(s.height), unsigned(DefaultDepth(display, screen)));
    GC gc = XCreateGC(display, pixmap, 0, nullptr);
    XSetForeground(display, gc, WhitePixel(display, screen));
    XFillRectangle(display, pixmap, gc, 0, 0, unsigned(s.width), unsigned(s.height));
    XSetForeground(display, gc, BlackPixel(display, screen));
    auto text = [&](int x, int y, const std::string &t) {
        XDrawString(display, pixmap, gc, x, y, t.data(), int(t.size()));
    };
    // The record is the shared scene's whatever the viewer was given, so a test with its own
    // record can use this picture only if the samples, interval and trace count are the same.
    const Seg2Data &record = scene().record;
    const std::string names = std::string(paletteName(s.palette)) + " / " + contrastName(s.contrast);
    text(15, 20,
         "SEG-2: " + baseName(path) + " | " + std::to_string(record.traces.size()) + " traces, " +
             std::to_string(record.traces[0].samples.size()) +
             " samples, dt=" + formatGeneral(record.sampleInterval * 1000) + " ms");
    text(15, 39,
         "DC removed | header offsets | decimation " + std::to_string(s.decimation) + "x | grid " +
             std::to_string(scene().analysis.grid.frequencyCount) + "x" +
             std::to_string(scene().analysis.grid.velocityCount) + " | display " + names);
    text(15, 57,
         "Keys: 1 Turbo | 2 Viridis | 3 Inferno | 4 Greyscale | C contrast | P limits | "
         "R recalc | S save | Esc/Q quit");
    XDrawRectangle(display, pixmap, gc, 55, 78, unsigned(pw), unsigned(ph));
    XDrawRectangle(display, pixmap, gc, pw + 90, 78, unsigned(pw), unsigned(ph));
    text(60, 70, "Seismic traces (DC removed for display)");
    text(pw + 95, 70, "Phase-shift dispersion - " + names);
    for (std::size_t i = 0; i < record.traces.size(); ++i) {
        std::vector<XPoint> points;
        // The line comes from the program's own tracePoints, whose values the TracePoints tests
        // check with worked numbers; here only its place and drawing are compared.
        for (const TracePoint &p :
             tracePoints(record.traces[i].samples, i, record.traces.size(), {pw, ph}))
            points.push_back({short(p.x), short(p.y)});
        XDrawLines(display, pixmap, gc, points.data(), int(points.size()), CoordModeOrigin);
    }
    // XDrawRectangle with width pw covers pw + 1 columns, both edges included, which leaves pw - 1
    // columns inside the frame; the same holds for the rows.
    const int wi = pw - 1, hi = ph - 1;
    XImage *image = XCreateImage(display, DefaultVisual(display, screen),
                                 unsigned(DefaultDepth(display, screen)), ZPixmap, 0, nullptr,
                                 unsigned(wi), unsigned(hi), 32, 0);
    // The image was created without data so that Xlib works out the row length first. The buffer
    // must come from malloc, because XDestroyImage frees it together with the image.
    image->data = static_cast<char *>(std::malloc(std::size_t(image->bytes_per_line) * std::size_t(hi)));
    const std::vector<unsigned long> palette = makePalette(display, screen, s.palette, 64);
    const std::vector<double> peaks = columnPeaks(s.dispersion);
    for (int y = 0; y < hi; ++y)
        for (int x = 0; x < wi; ++x)
            XPutPixel(image, x, y,
                      expectedPixel(s.dispersion, peaks, palette, s.contrast, x, y, wi, hi));
    XPutImage(display, pixmap, gc, image, 0, 0, pw + 91, 79, unsigned(wi), unsigned(hi));
    XDestroyImage(image);
    XDrawRectangle(display, pixmap, gc, pw + 90, 78, unsigned(pw), unsigned(ph));
    text(pw + 90 + pw / 2 - 30, s.height - 17,
         formatGeneral(s.limits.fmin) + "-" + formatGeneral(s.limits.fmax) + " Hz");
    // Drawn last: the baseline at 94 lies within the image, which starts at row 79, so an image
    // put down later would cover this label.
    text(pw + 95, 94, formatGeneral(s.limits.vmin) + " to " + formatGeneral(s.limits.vmax) + " m/s");
    Pixels pixels = readDrawable(display, pixmap, s.width, s.height);
    XFreeGC(display, gc);
    XFreePixmap(display, pixmap);
    return pixels;
}

// Waits until the window shows exactly the picture; describes the first
// difference when it never does.
::testing::AssertionResult showsPicture(Display *display, Window window, const Pixels &expected) {
    // Kept outside the polling function so that, after a timeout, the message can describe the
    // last picture that was grabbed. Polling is needed because the viewer repaints in its own time
    // and a grab may catch it half done.
    Pixels got;
    if (waitUntil([&] {
            got = grabWindow(display, window);
            return got.width == expected.width && got.height == expected.height &&
                   got.pixels == expected.pixels;
        }))
        return ::testing::AssertionSuccess();
    // The sizes are compared first, since the pixel loop below reads both pictures at the same
    // coordinates.
    if (got.width != expected.width || got.height != expected.height)
        return ::testing::AssertionFailure()
               << "window is " << got.width << "x" << got.height << ", expected " << expected.width
               << "x" << expected.height;
    int wrong = 0, firstX = -1, firstY = -1;
    // The counter is raised only for pixels that differ, and its old value is 0 just once, so the
    // position kept is the first difference in reading order.
    for (int y = 0; y < got.height; ++y)
        for (int x = 0; x < got.width; ++x)
            if (got.pixel(x, y) != expected.pixel(x, y) && wrong++ == 0) {
                firstX = x;
                firstY = y;
            }
    return ::testing::AssertionFailure()
           << wrong << " pixels differ, the first at (" << firstX << ", " << firstY << "): " << std::hex
           << got.pixel(firstX, firstY) << " instead of " << expected.pixel(firstX, firstY);
}

// Sends a key by its raw keycode, for a key that the test has mapped itself. XSendEvent waits for
// no reply, so the flush is what gets the event to the server.
void sendKeycode(Display *display, Window window, unsigned keycode) {
    XEvent event = {};
    event.xkey.type = KeyPress;
    event.xkey.display = display;
    event.xkey.window = window;
    event.xkey.root = DefaultRootWindow(display);
    event.xkey.keycode = keycode;
    event.xkey.same_screen = True;
    XSendEvent(display, window, False, KeyPressMask, &event);
    XFlush(display);
}

// Runs action and waits for the busy window it brings up, reported by the
// root window's substructure events however briefly it stays. Returns the
// busy window, or None when none was mapped; with untilGone, waits for its
// destruction too, after which the viewer reads events again. With a
// stopPid, that program is left stopped (SIGSTOP) once the window is seen.
Window watchBusy(Display *display, const std::function<void()> &action, bool untilGone,
                 int stopPid = 0) {
    Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    // The selection has to be in force before the action starts, or a short-lived window could
    // come and go unseen. Discarding what is queued keeps an earlier window's MapNotify from being
    // taken for the busy window.
    XSync(display, True);
    action();
    Window busy = None;
    bool gone = false;
    waitUntil(
        [&] {
            // Takes every event that has arrived before looking at the result, so a mapping and a
            // destruction that come together are both seen in one round.
            while (!gone && XPending(display)) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type == MapNotify && busy == None) {
                    // A busy window that has already been destroyed again has
                    // no title left to read; no other window comes and goes here.
                    // The program held where it is while the window is looked
                    // at, so that a loaded machine does not let it finish first.
                    if (stopPid > 0) kill(stopPid, SIGSTOP);
                    const std::string title = windowTitle(display, event.xmap.window);
                    if (title == busyTitle || title.empty()) busy = event.xmap.window;
                    // The window was another one, so the program is let on again; otherwise it
                    // would stay stopped and never reach its busy window.
                    if (busy == None && stopPid > 0) kill(stopPid, SIGCONT);
                }
                // Only the destruction of the window remembered above counts, not that of a dialog
                // closed by the same action.
                if (event.type == DestroyNotify && busy != None && event.xdestroywindow.window == busy)
                    gone = true;
            }
            return busy != None && (gone || !untilGone);
        },
        20);
    // Later tests on this connection should not find root window events in their queue, so the
    // selection is withdrawn and what has already arrived is dropped.
    XSelectInput(display, root, NoEventMask);
    XSync(display, True);
    // A busy window that was seen but did not go away in time also counts as None when untilGone
    // is set.
    return busy != None && (gone || !untilGone) ? busy : None;
}

// The viewer on its own thread and connection; closed at scope exit if a
// test left it open.
struct ViewerRun {
    ViewerRun(Display *test, const std::string &shownPath, const Scene &s = scene())
        : display(test), path(shownPath) {
        // The path and the scene are captured by value, so the viewer's thread works on its own
        // copies and does not depend on how long the caller's objects live.
        result = runModal(
            [shownPath, s](Display *own) { return runViewer(own, shownPath, s.record, s.analysis); });
        // The constructor returns once the window is viewable, so a test can send keys at once. If
        // the viewer never comes up, window stays None.
        window = waitForWindow(display, viewerTitle);
        if (window != None) waitViewable(display, window);
    }
    // After endsWith has taken the result, the future is no longer valid and nothing is left to
    // do. Otherwise an open dialog or message box gets Escape first and the viewer its close
    // message after that; then the thread is given time to finish.
    ~ViewerRun() {
        if (result.valid() && !finished(result, 0)) {
            for (const char *title : {limitsTitle, "Sorvane 1.01", "Sorvane error"}) {
                Window w = findWindow(display, title);
                if (w != None) sendKey(display, w, XK_Escape);
            }
            if (window != None) sendClose(display, window);
            finished(result);
        }
    }
    ::testing::AssertionResult shows(const Shown &shown) const {
        return showsPicture(display, window, viewerPicture(display, path, shown));
    }
    // Call it once, after the key or message that ends the viewer: get() empties the future. -1
    // means that the viewer did not end in time, which no test expects as a result.
    int endsWith() {
        if (!finished(result)) return -1;
        EXPECT_TRUE(waitGone(display, window));
        return result.get();
    }
    Display *display;
    std::string path;
    std::future<int> result;
    Window window = None;
};

class ViewerWindow : public ::testing::Test {
  protected:
    TestDisplay display;
};

TEST_F(ViewerWindow, OpensAtItsPlaceAndFirstEventPaintsIt) {
    ViewerRun viewer(display, "/data/line1/shot7.sg2");
    ASSERT_NE(viewer.window, None);
    XWindowAttributes attributes;
    ASSERT_TRUE(XGetWindowAttributes(display, viewer.window, &attributes));
    EXPECT_EQ(attributes.x, 30);
    EXPECT_EQ(attributes.y, 30);
    EXPECT_EQ(attributes.width, 1100);
    EXPECT_EQ(attributes.height, 720);
    EXPECT_EQ(attributes.border_width, 1);
    // all_event_masks joins the selections of all clients, so a test that selected events on the
    // viewer's window itself would change this value.
    EXPECT_EQ(attributes.all_event_masks, 0x28001);

    Atom *protocols = nullptr;
    int count = 0;
    // A window that lists WM_DELETE_WINDOW is asked by message to close; without it a window
    // manager may cut the connection instead. The list must hold this one protocol and no other.
    ASSERT_TRUE(XGetWMProtocols(display, viewer.window, &protocols, &count));
    ASSERT_EQ(count, 1);
    EXPECT_EQ(protocols[0], XInternAtom(display, "WM_DELETE_WINDOW", False));
    XFree(protocols);

    EXPECT_TRUE(viewer.shows(startShown()));
}

TEST_F(ViewerWindow, RepaintsWithTheNewLayoutAfterResizing) {
    ViewerRun viewer(display, "shot.sg2");  // a path without a folder is shown whole
    ASSERT_TRUE(viewer.shows(startShown()));
    // The odd width 1101 checks the whole-pixel halving of the panel width. 300 x 200 falls below
    // the floor: (300 - 145) / 2 = 77 and 200 - 126 = 74, so both panels are drawn at 100 x 100.
    for (auto size : {std::pair{1300, 800}, std::pair{1101, 730}, std::pair{300, 200}}) {
        XResizeWindow(display, viewer.window, unsigned(size.first), unsigned(size.second));
        XFlush(display);
        Shown shown = startShown();
        shown.width = size.first;
        shown.height = size.second;
        EXPECT_TRUE(viewer.shows(shown)) << size.first << "x" << size.second;
    }
}

TEST_F(ViewerWindow, ColourKeysAndContrastChangeThePicture) {
    ViewerRun viewer(display, "/data/shot.sg2");
    Shown shown = startShown();
    ASSERT_TRUE(viewer.shows(shown));
    // Each step starts from the state the previous one left, so it also shows that a palette key
    // keeps the contrast and that C keeps the palette. C goes from Enhanced to Strong, Normal and
    // back to Enhanced; a palette key pressed twice leaves the picture as it is.
    struct Step {
        KeySym key;
        PaletteType palette;
        ContrastType contrast;
    } steps[] = {
        {XK_2, PaletteType::Viridis, ContrastType::Enhanced},
        {XK_3, PaletteType::Inferno, ContrastType::Enhanced},
        {XK_c, PaletteType::Inferno, ContrastType::Strong},
        {XK_4, PaletteType::Greyscale, ContrastType::Strong},
        {XK_c, PaletteType::Greyscale, ContrastType::Normal},
        {XK_1, PaletteType::Turbo, ContrastType::Normal},
        {XK_1, PaletteType::Turbo, ContrastType::Normal},
        {XK_C, PaletteType::Turbo, ContrastType::Enhanced},  // Shift makes no difference
    };
    for (const Step &step : steps) {
        sendKey(display, viewer.window, step.key);
        shown.palette = step.palette;
        shown.contrast = step.contrast;
        EXPECT_TRUE(viewer.shows(shown)) << XKeysymToString(step.key);
    }
}

TEST_F(ViewerWindow, KeypadDigitsActWhenTheyAreTheKeysFirstSymbol) {
    // A spare keycode whose first keysym is KP_3, set before the viewer reads
    // the keyboard map; restored at the end.
    int low = 0, high = 0, per = 0;
    XDisplayKeycodes(display, &low, &high);
    KeySym *map = XGetKeyboardMapping(display, KeyCode(low), high - low + 1, &per);
    int spare = 0;
    // The map holds per symbols for each keycode, starting at low. The search runs from the top
    // down and takes the first keycode with no symbol at all, so no working key is changed.
    for (int code = high; code >= low && !spare; --code) {
        bool empty = true;
        for (int i = 0; i < per; ++i) empty = empty && map[(code - low) * per + i] == NoSymbol;
        if (empty) spare = code;
    }
    XFree(map);
    if (!spare) GTEST_SKIP() << "no spare keycode in the server's keyboard map";
    KeySym keypad3 = XK_KP_3;
    XChangeKeyboardMapping(display, spare, 1, &keypad3, 1);
    XSync(display, False);
    {
        // The block closes the viewer before the spare key is cleared again, so the viewer does
        // not run on a keyboard map that changes under it.
        ViewerRun viewer(display, "/data/shot.sg2");
        Shown shown = startShown();
        ASSERT_TRUE(viewer.shows(shown));
        sendKeycode(display, viewer.window, unsigned(spare));
        shown.palette = PaletteType::Inferno;
        EXPECT_TRUE(viewer.shows(shown));
    }
    KeySym none = NoSymbol;
    XChangeKeyboardMapping(display, spare, 1, &none, 1);
    XSync(display, False);
}

TEST_F(ViewerWindow, OtherEventsAndCancelledLimitsChangeNothing) {
    ViewerRun viewer(display, "/data/shot.sg2");
    Shown shown = startShown();
    shown.contrast = ContrastType::Strong;
    // After this repaint no earlier event is left in the viewer's queue.
    sendKey(display, viewer.window, XK_c);
    ASSERT_TRUE(viewer.shows(shown));

    // A mark the viewer would paint over if it repainted.
    GC gc = XCreateGC(display, viewer.window, 0, nullptr);
    XSetForeground(display, gc, BlackPixel(display.display, DefaultScreen(display.display)));
    // The rectangle lies wholly within the dispersion image, which spans columns 568 to 1043 and
    // rows 79 to 671 at this window size, so a repaint would paint over it.
    XFillRectangle(display, viewer.window, gc, 900, 600, 60, 40);
    XFreeGC(display, gc);
    XSync(display, False);

    sendKey(display, viewer.window, XK_x);
    sendKey(display, viewer.window, XK_KP_End);  // keypad 1 without Num Lock
    // A window manager message of the same type as the close request but with another atom: the
    // viewer has to look at the atom as well, or this would close it.
    XEvent message = {};
    message.xclient.type = ClientMessage;
    message.xclient.window = viewer.window;
    message.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    message.xclient.format = 32;
    message.xclient.data.l[0] = long(XInternAtom(display, "WM_TAKE_FOCUS", False));
    XSendEvent(display, viewer.window, False, NoEventMask, &message);
    // Events are handled in the order they were sent, so once this key has brought up the dialog,
    // the ignored ones before it have been dealt with. No waiting time is needed to show that
    // nothing happened.
    sendKey(display, viewer.window, XK_p);
    Window dialog = waitForWindow(display, limitsTitle);
    ASSERT_NE(dialog, None);
    Pixels marked = grabWindow(display, viewer.window);
    ASSERT_EQ(marked.width, 1100);
    EXPECT_EQ(marked.countOther(900, 600, 960, 640, BlackPixel(display.display, 0)), 0)
        << "the viewer repainted on an ignored event";

    waitViewable(display, dialog);
    sendKey(display, dialog, XK_Escape);
    ASSERT_TRUE(waitGone(display, dialog));
    EXPECT_TRUE(viewer.shows(shown));  // the uncovered window is repainted unchanged
    // Escape in the dialog must not start a calculation, even one with the old limits.
    EXPECT_EQ(findWindow(display, busyTitle), None);
}

TEST_F(ViewerWindow, AcceptedLimitsRecomputeAndRecalculateKeepsThePicture) {
    ViewerRun viewer(display, "/data/shot.sg2");
    ASSERT_TRUE(viewer.shows(startShown()));
    sendKey(display, viewer.window, XK_p);
    Window dialog = waitForWindow(display, limitsTitle);
    ASSERT_NE(dialog, None);
    waitViewable(display, dialog);
    // Minimum frequency 5 becomes 12.5.
    for (KeySym key : {XK_BackSpace, XK_1, XK_2, XK_period, XK_5, XK_Return})
        sendKey(display, dialog, key);
    ASSERT_TRUE(waitGone(display, dialog));

    Shown shown = startShown();
    shown.limits.fmin = 12.5;
    // A copy, because applyLimits changes the analysis it is given and the scene is shared. The
    // expected grid comes from the same library call, so the test covers the path from dialog to
    // picture and not the transform itself.
    Analysis expected = scene().analysis;
    applyLimits(expected, scene().record, shown.limits);
    shown.dispersion = expected.dispersion;
    shown.decimation = expected.prepared.decimation;
    EXPECT_TRUE(viewer.shows(shown));  // "12.5-100 Hz" and the new grid

    // Keys that reach the viewer while the busy window is being mapped are
    // dropped, so the next key waits for the busy window to go.
    EXPECT_NE(watchBusy(
                  display, [&] { sendKey(display, viewer.window, XK_r); }, true),
              None);
    // The same limits must give the same picture, so the picture alone could not tell a
    // recalculation from an ignored key; the busy window seen just before does that.
    EXPECT_TRUE(viewer.shows(shown));
    sendKey(display, viewer.window, XK_2);
    shown.palette = PaletteType::Viridis;
    EXPECT_TRUE(viewer.shows(shown));
}

// A save key on a record in a missing folder: the writer's message in an
// error box, and the viewer goes on unchanged.
void expectSaveFailure(Display *display, const std::string &missing, KeySym key,
                       const std::string &suffix) {
    ViewerRun viewer(display, missing);
    // A failed ASSERT_ in here returns from this helper only; the calling test goes on and is
    // still reported as failed.
    ASSERT_TRUE(viewer.shows(startShown()));
    sendKey(display, viewer.window, key);
    Window box = waitForWindow(display, "Sorvane error");
    ASSERT_NE(box, None);
    EXPECT_TRUE(showsPicture(display, box, boxPicture(display, "Cannot create " + missing + suffix)));
    sendKey(display, box, XK_Escape);
    ASSERT_TRUE(waitGone(display, box));
    EXPECT_TRUE(viewer.shows(startShown()));
    // Asks without waiting: the viewer must still be running after the error. Its destructor
    // closes it.
    EXPECT_FALSE(finished(viewer.result, 0));
}

TEST_F(ViewerWindow, SaveWritesTheShownImageAndReportsFailures) {
    TempDir dir;
    const std::string path = dir.file("shot7.sg2");
    {
        ViewerRun viewer(display, path);
        ASSERT_TRUE(viewer.shows(startShown()));
        // The three keys are sent without waiting for repaints. They are handled in order, so the
        // saved file must show both changes made before S.
        sendKey(display, viewer.window, XK_3);
        sendKey(display, viewer.window, XK_c);
        sendKey(display, viewer.window, XK_s);
        Window box = waitForWindow(display, "Sorvane 1.01");
        ASSERT_NE(box, None);
        const std::string output = path + ".dispersion.ppm";
        EXPECT_TRUE(showsPicture(display, box, boxPicture(display, "Saved: " + output)));
        // Read only after the box has reported the save, so the test does not race the writer. The
        // bytes are compared with the encoder's own output for the palette and contrast now shown,
        // not those at the start.
        EXPECT_EQ(readFile(output),
                  encodePpm(scene().analysis.dispersion, PaletteType::Inferno, ContrastType::Strong));
        sendKey(display, box, XK_Return);
        ASSERT_TRUE(waitGone(display, box));
        Shown shown = startShown();
        shown.palette = PaletteType::Inferno;
        shown.contrast = ContrastType::Strong;
        EXPECT_TRUE(viewer.shows(shown));
        sendKey(display, viewer.window, XK_q);
        EXPECT_EQ(viewer.endsWith(), 0);
    }
    expectSaveFailure(display, dir.file("no-such-folder/shot7.sg2"), XK_s, ".dispersion.ppm");
}

// K draws the picked curve over the image and nothing anywhere else, K
// again restores the default window; E saves the curve beside the record.
TEST_F(ViewerWindow, CurveKeysShowAndExportThePick) {
    TempDir dir;
    const std::string path = dir.file("shot7.sg2");
    const DispersionCurve curve = pickCurve(scene().record, scene().analysis.limits);
    // With few or no points the checks on marks below would pass without testing much.
    ASSERT_GT(curve.points.size(), 10u);
    const ViewerLayout layout = viewerLayout(1100, 720);
    const std::vector<CurveMark> marks = curveMarks(curve, scene().analysis.dispersion, layout);
    {
        ViewerRun viewer(display, path);
        ASSERT_TRUE(viewer.shows(startShown()));
        // The window as it was just checked against the expected picture; every later grab is
        // compared with it to find what the curve changed.
        const Pixels plain = grabWindow(display, viewer.window);
        sendKey(display, viewer.window, XK_k);
        const unsigned long black = BlackPixel(display.display, 0),
                            white = WhitePixel(display.display, 0);
        // The pick and the repaint take their time, and a grab may fall
        // within a repaint: wait for the whole expected window, then check it.
        const int left = layout.panelWidth + 91, right = left + layout.panelWidth - 1;
        // The image covers columns 568 to 1043 and rows 79 to 671 of the default window; right and
        // bottom are the first column and row beyond it.
        const int bottom = 79 + layout.panelHeight - 1;
        // Marks and bars may change pixels up to 4 columns either side of a point. The table notes
        // this once for each column, so that the test of every pixel does not search all the
        // marks.
        std::vector<bool> nearMark(static_cast<std::size_t>(plain.width));
        for (int x = 0; x < plain.width; ++x)
            nearMark[static_cast<std::size_t>(x)] = std::any_of(
                marks.begin(), marks.end(), [x](const CurveMark &m) { return std::abs(x - m.x) <= 4; });
        Pixels shot;
        int wrongMarks = 0, changedElsewhere = 0;
        auto expected = [&] {
            shot = grabWindow(display, viewer.window);
            if (shot.width != plain.width || shot.height != plain.height) return false;
            // The counts start afresh at each grab, and the failure message then gives those of
            // the last one.
            wrongMarks = changedElsewhere = 0;
            for (const CurveMark &m : marks)
                if (m.y >= 100)  // the velocity label is drawn over the image's top
                    wrongMarks += shot.pixel(m.x, m.y) != (m.flagged ? white : black);
            for (int y = 0; y < shot.height; ++y)
                for (int x = 0; x < shot.width; ++x) {
                    const bool inImage = x >= left && x < right && y >= 79 && y < bottom;
                    // A pixel must be unchanged if it lies outside the image, or inside it but in
                    // a column away from every mark.
                    changedElsewhere += (!inImage || !nearMark[static_cast<std::size_t>(x)]) &&
                                        shot.pixel(x, y) != plain.pixel(x, y);
                }
            return wrongMarks == 0 && changedElsewhere == 0;
        };
        ASSERT_TRUE(waitUntil(expected))
            << wrongMarks << " marks wrong, " << changedElsewhere << " pixels changed elsewhere";
        EXPECT_EQ(wrongMarks, 0);
        EXPECT_EQ(changedElsewhere, 0);
        // Both kinds must occur among the marks that were checked, or one of the two colours would
        // have gone untested.
        int flagged = 0;
        for (const CurveMark &m : marks) flagged += m.y >= 100 && m.flagged;
        EXPECT_GT(flagged, 0);
        EXPECT_LT(flagged, int(marks.size()));
        // The capital letter has to act like the small one, and here it switches the curve off
        // again.
        sendKey(display, viewer.window, XK_K);
        EXPECT_TRUE(viewer.shows(startShown()));

        sendKey(display, viewer.window, XK_e);
        Window box = waitForWindow(display, "Sorvane 1.01");
        ASSERT_NE(box, None);
        const std::string output = path + ".curve.csv";
        EXPECT_TRUE(showsPicture(display, box, boxPicture(display, "Saved: " + output)));
        // The export works with the curve hidden. The path and limits go into the expected text
        // too, so the file must name the record and the limits in use.
        EXPECT_EQ(readFile(output), encodeCurveCsv(curve, CurveSource{path, scene().analysis.limits}));
        sendKey(display, box, XK_Return);
        ASSERT_TRUE(waitGone(display, box));
        EXPECT_TRUE(viewer.shows(startShown()));
        sendKey(display, viewer.window, XK_q);
        EXPECT_EQ(viewer.endsWith(), 0);
    }
    expectSaveFailure(display, dir.file("no-such-folder/shot7.sg2"), XK_e, ".curve.csv");
}

// A record whose traces carry no receiver location has no geometry to pick
// a curve on: K and E say so in the error box, and E writes nothing.
TEST_F(ViewerWindow, CurveKeysExplainARecordWithoutPositions) {
    GatherShape shape;
    shape.traces = 12;
    shape.samples = 600;
    shape.interval = 0.0005;
    FileShape file = syntheticGather(shape);
    for (TraceShape &trace : file.traces) {
        // Drops only the strings that begin with RECEIVER_LOCATION and keeps the others in their
        // order, so the record differs from the usual scene in nothing but its geometry.
        std::vector<std::string> kept;
        for (const std::string &line : trace.strings)
            if (line.rfind("RECEIVER_LOCATION", 0) != 0) kept.push_back(line);
        trace.strings = kept;
    }
    Scene bare;
    bare.record = parseSeg2(buildSeg2(file));
    bare.analysis = analyse(bare.record, defaultParams(bare.record.sampleInterval));
    TempDir dir;
    const std::string path = dir.file("bare.sg2");
    ViewerRun viewer(display, path, bare);
    // The same samples as the usual scene: the same window.
    ASSERT_TRUE(viewer.shows(startShown()));
    // The second round also shows that the failed K left nothing behind that would stop E from
    // reporting the same error.
    for (KeySym key : {XK_k, XK_e}) {
        SCOPED_TRACE(XKeysymToString(key));
        sendKey(display, viewer.window, key);
        Window box = waitForWindow(display, "Sorvane error");
        ASSERT_NE(box, None);
        EXPECT_TRUE(showsPicture(display, box,
                                 boxPicture(display,
                                            "The record gives no receiver positions: give the "
                                            "geometry with --spread X1 DX or --positions FILE")));
        sendKey(display, box, XK_Return);
        ASSERT_TRUE(waitGone(display, box));
        EXPECT_TRUE(viewer.shows(startShown()));  // no curve drawn
    }
    EXPECT_FALSE(fileExists(path + ".curve.csv"));
    sendKey(display, viewer.window, XK_q);
    EXPECT_EQ(viewer.endsWith(), 0);
}

TEST_F(ViewerWindow, QuitKeysAndCloseButtonEndWithZero) {
    // NoSymbol stands for the close button. The list's type is spelled out because the key
    // constants and NoSymbol are of different integer types, from which no common element type
    // would be deduced.
    for (KeySym key : std::initializer_list<KeySym>{XK_q, XK_Q, XK_Escape, NoSymbol}) {
        ViewerRun viewer(display, "/data/shot.sg2");
        ASSERT_NE(viewer.window, None);
        if (key == NoSymbol)
            sendClose(display, viewer.window);
        else
            sendKey(display, viewer.window, key);
        EXPECT_EQ(viewer.endsWith(), 0) << (key == NoSymbol ? "close button" : XKeysymToString(key));
    }
}

// ---------------------------------------------------------------- the program

// A record of equal traces long enough for the busy window to stay up a
// while: the busy window is only seen while the computation runs.
FileShape slowRecord(int traces) {
    FileShape shape;
    // At this interval the 60000 samples of a trace make 15 s of record, far longer than the 0.3 s
    // of the usual scene.
    shape.strings = {"SAMPLE_INTERVAL 0.00025"};
    for (int t = 0; t < traces; ++t) {
        TraceShape trace;
        for (int n = 0; n < 60000; ++n) trace.samples.push_back(std::sin(0.01 * n * (t + 1)));
        // Receivers stand at 10, 12, 14 and so on, evenly spaced and with no two at one place.
        trace.strings = {"RECEIVER_LOCATION " + std::to_string(2 * t + 10)};
        shape.traces.push_back(trace);
    }
    return shape;
}

class Program : public ::testing::Test {
  protected:
    RunOptions options() const {
        RunOptions options;
        // HOME leads to a temporary folder, so nothing the program looks up or leaves there
        // touches the user's own, and each test starts with an empty one.
        options.env = {"HOME=" + home.path, "SORVANE_THREADS=1"};
        options.timeoutSeconds = 60;
        return options;
    }
    std::future<RunResult> start(const std::vector<std::string> &args) {
        // runSorvane blocks until the program ends, while the test has to work its windows, so it
        // runs on another thread. The launch policy matters: a deferred call would start the
        // program only at get(). The options are copied before the thread starts.
        return std::async(std::launch::async, [args, o = options()] { return runSorvane(args, o); });
    }
    // The box titled "Sorvane error" shows line; Return dismisses it.
    void expectErrorBox(const std::string &line) {
        // Only the box is dealt with here; the caller still has to collect the program's exit
        // status.
        Window box = waitForWindow(display, "Sorvane error", 20);
        ASSERT_NE(box, None);
        EXPECT_TRUE(showsPicture(display, box, boxPicture(display, line)));
        sendKey(display, box, XK_Return);
    }
    // The key given to window ends the program with status 0 and no output.
    void endsQuietly(Window window, KeySym key, std::future<RunResult> &run) {
        sendKey(display, window, key);
        // Blocks until the program has ended. If the key did not end it, the 60 s limit kills it
        // and the status is 137, so the test fails but does not hang.
        RunResult result = run.get();
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out + result.err, "");
    }
    Window limitsDialog() {
        Window dialog = waitForWindow(display, limitsTitle, 20);
        if (dialog != None) waitViewable(display, dialog);
        return dialog;
    }
    TestDisplay display;
    TempDir home;
    TempDir dir;
};

TEST_F(Program, NeedsADisplayBeforeAnythingElse) {
    for (std::vector<std::string> args : {std::vector<std::string>{}, {dir.file("missing.sg2")}}) {
        RunOptions options;
        // Without a display the answer is the same with no argument and with a file that does not
        // exist, which shows that the display is tried before the file; the message goes to
        // standard error because no box can be shown.
        options.unset = {"DISPLAY"};
        RunResult result = runSorvane(args, options);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.err, "Error: Cannot open X display\n");
        EXPECT_EQ(result.out, "");
    }
}

TEST_F(Program, EmptyArgumentAndCancelledChooserEndQuietly) {
    // An argument that is there but empty ends the program at once with 0, whereas no argument at
    // all, as below, brings up the chooser. The short limit of 30 s keeps a window opened by
    // mistake from holding up the test.
    RunResult empty = runSorvane({""}, RunOptions{{"HOME=" + home.path}, {}, "", 30});
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.err, "");

    auto run = start({});
    Window chooser = waitForWindow(display, "Sorvane 1.01 - Select SEG-2 file", 20);
    ASSERT_NE(chooser, None);
    waitViewable(display, chooser);
    endsQuietly(chooser, XK_Escape, run);
}

TEST_F(Program, ReadErrorsAreShownInABoxAndEndWithTwo) {
    const std::string missing = dir.file("missing.sg2");
    auto run = start({missing});
    expectErrorBox("Cannot open input file: " + missing);
    EXPECT_EQ(run.get().status, 2);

    FileShape one = slowRecord(1);
    writeBytes(dir.file("one.sg2"), buildSeg2(one));
    run = start({dir.file("one.sg2")});
    expectErrorBox("At least two traces are required");
    RunResult result = run.get();
    EXPECT_EQ(result.status, 2);
    // The message has been shown in the box and must not appear on standard error as well.
    EXPECT_EQ(result.err, "");
}

TEST_F(Program, CancelledLimitsEndWithZero) {
    writeBytes(dir.file("shot.sg2"), buildSeg2(syntheticGather(GatherShape{})));
    auto run = start({dir.file("shot.sg2")});
    Window dialog = limitsDialog();
    ASSERT_NE(dialog, None);
    endsQuietly(dialog, XK_Escape, run);
}

// The busy window lives only as long as the computation, which a loaded
// machine may finish before a screenshot. The program is stopped while the
// window is read and let on in steps of a quarter of a millisecond: enough,
// over a few steps, to draw its text, far too few to finish, even where the
// computation on many processors takes only a few milliseconds in all.
::testing::AssertionResult busyShows(Display *display, Window busy, int pid, const Pixels &expected) {
    kill(pid, SIGSTOP);
    Pixels got;
    const bool shown = waitUntil(
        [&] {
            got = grabWindow(display, busy);
            if (got.width == expected.width && got.height == expected.height &&
                got.pixels == expected.pixels)
                return true;
            kill(pid, SIGCONT);
            std::this_thread::sleep_for(std::chrono::microseconds(250));
            kill(pid, SIGSTOP);
            return false;
        },
        20);
    kill(pid, SIGCONT);
    if (shown) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "window is " << got.width << "x" << got.height
                                         << (got.width == expected.width ? ", other pixels" : "");
}

TEST_F(Program, BusyTextFollowsTheChannelCountAndQuittingEndsWithZero) {
    // 24 and 25 traces lie on either side of the switch to the coarser grid, which has 0.8 times
    // the cells each way: 110 x 130 becomes 88 x 104.
    struct Case {
        int traces;
        const char *mode;
        const char *grid;
    } cases[] = {{24, "Fast field-QC mode", "110x130"},
                 {25, "Reduced-resolution fast mode for multi-channel data", "88x104"}};
    for (const Case &c : cases) {
        const std::string path = dir.file(std::to_string(c.traces) + ".sg2");
        writeBytes(path, buildSeg2(slowRecord(c.traces)));
        // Started directly and not through start(), because the test needs the process id to stop
        // and continue the program while it runs. If an assertion ends the test early, the
        // destructor kills it.
        RunningProgram run = startSorvane({path}, options());
        Window dialog = limitsDialog();
        ASSERT_NE(dialog, None);

        // Returns as soon as the busy window is seen, without waiting for it to go, and leaves the
        // program stopped so that busyShows finds the window still there.
        Window busy = watchBusy(
            display, [&] { sendKey(display, dialog, XK_Return); }, false, run.pid);
        ASSERT_NE(busy, None) << c.traces;
        EXPECT_TRUE(busyShows(display, busy, run.pid,
                              textPicture(display, 520, 135,
                                          {{20, 42, "Calculating phase-shift dispersion..."},
                                           {20, 72, c.mode},
                                           {20, 104, "Please wait..."}})))
            << c.traces << " traces";

        Window viewer = waitForWindow(display, viewerTitle, 20);
        ASSERT_NE(viewer, None);
        waitViewable(display, viewer);
        Seg2Data record = readSeg2(path);
        // The decimation depends on the record and the default upper frequency, so it is computed
        // from the same file and not written down as a number.
        const int decimation = prepareData(record, defaultParams(record.sampleInterval).fmax).decimation;
        const std::string status = "DC removed | header offsets | decimation " +
                                   std::to_string(decimation) + "x | grid " + c.grid +
                                   " | display Turbo / Enhanced";
        // Only the status line is compared, not the whole window. It is drawn in a strip 20 rows
        // high with its baseline at 14; laid over the window from row 25, that puts it at 39,
        // where the viewer writes this line.
        EXPECT_TRUE(waitUntil([&] {
            Pixels got = grabWindow(display, viewer);
            // Skips a grab that failed or is too narrow, since the loop below reads 700 columns.
            if (got.width < 700) return false;
            Pixels line = textPicture(display, 700, 20, {{15, 14, status}});
            for (int y = 0; y < 20; ++y)
                for (int x = 0; x < 700; ++x)
                    if (got.pixel(x, 25 + y) != line.pixel(x, y)) return false;
            return true;
        })) << status;
        sendKey(display, viewer, XK_q);
        // Collects the exit status and output, after which the destructor of run has nothing left
        // to kill.
        RunResult result = waitProgram(run);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out + result.err, "");
    }
}

}  // namespace
