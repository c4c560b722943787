// Figures: each format's file, where the cells, the picked curve and the
// limit lines land in the PNG, the PNG writer, the fonts, the round tick
// values, the errors, and the --figure command run as the built program.
//
// Positions are read back from the pixels: the plot's frame is the only long
// black line (on the Turbo map, which holds no black), and the axes span exactly the analysis limits, so
// a frequency and a velocity map to a pixel without knowing the layout. No whole image is compared with
// a stored one (font rendering differs between machines).
#include <cairo.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "figure/figure.h"
#include "support.h"

using namespace sorvane;

namespace {

// The analysis is computed from the record, but nothing ties the two together afterwards.
// ManyTracesAreThinnedAndSaySo swaps the record alone, and the limits test changes fmax in the
// analysis alone, so a helper taking a Gather must not assume that the two still match.
struct Gather {
    Seg2Data record;
    Analysis analysis;
};

// The generator's 24-trace gather (1 m spacing, offsets 10 to 33 m) with
// the default limits: 5-100 Hz, 50-1500 m/s.
Gather sampleGather() {
    Gather gather;
    gather.record = parseSeg2(buildSeg2(syntheticGather(GatherShape{})));
    // The default limits depend on the record's sample interval, so the record has to be parsed
    // before this step.
    gather.analysis = analyse(gather.record, defaultParams(gather.record.sampleInterval));
    return gather;
}

// This curve comes from the array limits of the prepared offsets, not from picking maxima in the
// image. Tests that use it therefore know what must be drawn, whatever the picker does.
DispersionCurve knownCurve(const Analysis &analysis) {
    return sampleCurve(arrayLimits(analysis.prepared.offsets));
}

// Returns the bytes of a whole file in options.format. The source name and geometry text are
// fixed, so two calls with the same gather differ only by the curve and the options. The curve may
// be null; an empty DispersionCurve is the other way to get an image with nothing drawn over it.
std::string render(const Gather &gather, const DispersionCurve *curve,
                   const FigureOptions &options = {}) {
    return renderFigure(FigureInput{"sample.sg2", "headers", gather.record, gather.analysis, curve},
                        options);
}

// --- PNG pixels

struct Rgb {
    int red, green, blue;
    bool operator==(const Rgb &o) const { return red == o.red && green == o.green && blue == o.blue; }
    // Darker than every colour of the Turbo map.
    bool black() const { return red < 40 && green < 40 && blue < 40; }
};

// Rows are packed without padding, so pixels holds exactly width * height words. Code that walks
// this next to a buffer with longer rows needs a separate row length for each.
struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;  // 0xRRGGBB, row by row
    // The caller keeps 0 <= x < width and 0 <= y < height; an x past the end of a row would read
    // from the next row. As an example, 0x1a2b3c splits into red 26, green 43 and blue 60.
    Rgb at(int x, int y) const {
        const std::uint32_t p = pixels[static_cast<std::size_t>(y) * width + x];
        return Rgb{static_cast<int>(p >> 16 & 0xff), static_cast<int>(p >> 8 & 0xff),
                   static_cast<int>(p & 0xff)};
    }
};

// A read position over a string owned by someone else. The string must outlive the decoding,
// because cairo calls back for more bytes until the image is complete.
struct Reader {
    const std::string *bytes;
    std::size_t done;
};

// The callback cairo uses to pull PNG data. It delivers exactly the requested length or an error,
// with no short reads, so a truncated file ends as a failed surface instead of a partly filled
// picture.
cairo_status_t readBytes(void *closure, unsigned char *data, unsigned int length) {
    Reader &reader = *static_cast<Reader *>(closure);
    // Since done grows only after this check has passed, it stays at or below the size and the
    // unsigned subtraction cannot wrap.
    if (reader.bytes->size() - reader.done < length) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(data, reader.bytes->data() + reader.done, length);
    reader.done += length;
    return CAIRO_STATUS_SUCCESS;
}

// Turns PNG bytes into plain 0xRRGGBB words by running cairo's own reader over them. This makes
// the decoder independent of encodePng, so the writer's tests do not check the writer with itself.
Picture decodePng(const std::string &bytes) {
    Reader reader{&bytes, 0};
    cairo_surface_t *surface = cairo_image_surface_create_from_png_stream(readBytes, &reader);
    // On failure cairo returns a surface in an error state rather than null. That surface is still
    // released before the throw.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        throw std::runtime_error("not a PNG");
    }
    Picture picture;
    picture.width = cairo_image_surface_get_width(surface);
    picture.height = cairo_image_surface_get_height(surface);
    // The pixel data belongs to the surface and goes away with it, so every pixel is copied out
    // before the destroy call below.
    const unsigned char *data = cairo_image_surface_get_data(surface);
    // Rows in cairo's buffer may be longer than 4 * width bytes, so each row's address is taken
    // from the stride.
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            std::uint32_t p;
            // Cairo stores a pixel as one 32-bit word in the machine's byte order. Copying the
            // whole word gives 0xRRGGBB in the low bits on any machine, where picking out single
            // bytes would not.
            std::memcpy(&p, data + static_cast<std::ptrdiff_t>(y) * stride + 4 * x, 4);
            // The top byte is alpha or unused, depending on the surface's format. It is cleared so
            // that pictures compare by colour alone.
            picture.pixels.push_back(p & 0xffffff);
        }
    cairo_surface_destroy(surface);
    return picture;
}

// The plot's frame: the first and last rows holding a black run over half
// the figure's width, and that run's ends. Edges are the frame lines' middles.
struct Frame {
    // All four edges are in pixels, with y growing downwards, so top is smaller than bottom.
    double left = 0, top = 0, right = 0, bottom = 0;
    // Linear from fmin at the left edge to fmax at the right. With limits of 5 to 100 Hz and edges
    // at 101 and 1051, 52.5 Hz is halfway and lands at 101 + 0.5 * 950 = 576.
    double x(double f, const Dispersion &d) const {
        return left + (f - d.fmin) / (d.fmax - d.fmin) * (right - left);
    }
    // Subtracts from the bottom because velocity grows upwards while rows count downwards: vmin
    // lands on the bottom edge and vmax on the top one.
    double y(double v, const Dispersion &d) const {
        return bottom - (v - d.vmin) / (d.vmax - d.vmin) * (bottom - top);
    }
};

// Finds the longest black run in each row and keeps the rows where it exceeds half the picture's
// width. Text and tick marks are too short to qualify. The picture must use the Turbo map, and the
// image must take more than half the width, which holds for the callers because they draw without
// the traces panel.
Frame findFrame(const Picture &picture) {
    std::vector<int> rows;
    int runStart = 0, runEnd = 0;
    for (int y = 0; y < picture.height; ++y) {
        int start = 0, best = 0, bestStart = 0;
        for (int x = 0; x < picture.width; ++x) {
            if (!picture.at(x, y).black()) {
                // A run can start no earlier than the pixel after this one. While pixels stay
                // black, start stands still and the run's length is x - start + 1.
                start = x + 1;
            } else if (x - start + 1 > best) {
                best = x - start + 1;
                bestStart = start;
            }
        }
        if (best > picture.width / 2) {
            // The left and right ends come from the first qualifying row, which is the outer row
            // of the top line. Later rows only move the bottom edge.
            if (rows.empty()) {
                runStart = bestStart;
                runEnd = bestStart + best - 1;
            }
            rows.push_back(y);
        }
    }
    if (rows.size() < 2) throw std::runtime_error("no frame found");
    // The first and last rows are the outer edges of lines two pixels wide.
    return Frame{runStart + 1.0, rows.front() + 1.0, static_cast<double>(runEnd),
                 static_cast<double>(rows.back())};
}

struct Changed {
    int x, y;
};

// Pixels inside the frame (three pixels clear of its lines) that differ.
std::vector<Changed> changedInside(const Picture &a, const Picture &b, const Frame &frame) {
    std::vector<Changed> changed;
    // Both pictures must have the same size and layout, since one frame serves both. The margin
    // keeps the frame's own lines out of the result, so a difference reported here is something
    // drawn over the image.
    for (int y = static_cast<int>(frame.top) + 3; y < static_cast<int>(frame.bottom) - 3; ++y)
        for (int x = static_cast<int>(frame.left) + 3; x < static_cast<int>(frame.right) - 3; ++x)
            if (!(a.at(x, y) == b.at(x, y))) changed.push_back({x, y});
    return changed;
}

// Reach is measured along each axis, so the area searched is a square, not a circle. An empty list
// gives false.
bool anyNear(const std::vector<Changed> &changed, double x, double y, double reach) {
    return std::any_of(changed.begin(), changed.end(), [&](const Changed &c) {
        return std::fabs(c.x - x) <= reach && std::fabs(c.y - y) <= reach;
    });
}

// Projects the point on the line and clamps the position t to the segment, so beyond an end the
// distance is to that end. For the segment (0,0) to (10,0), the point (3,4) gives t = 0.3 and
// distance 4, while (13,4) gives t = 1 and distance 5. The two ends must differ, or the division
// is 0 / 0.
double distanceToSegment(double x, double y, double x0, double y0, double x1, double y1) {
    const double dx = x1 - x0, dy = y1 - y0;
    const double t = std::clamp(((x - x0) * dx + (y - y0) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    return std::hypot(x - (x0 + t * dx), y - (y0 + t * dy));
}

// --- external programs

std::string toolPath(const std::string &name) {
    const char *path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // The bound is inclusive and a missing colon is taken as the end of the string, so the last
    // entry is tried as well. For "/a:/b", start 0 gives "/a", start 3 gives "/b", and start 6 is
    // past the size of 5 and ends the loop.
    while (start <= dirs.size()) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return "";
}

// Declares the variable and skips the test if the tool is absent. GTEST_SKIP returns from the
// enclosing function, so this belongs directly in a test body, not in a helper. It expands to
// several statements and takes its last semicolon from the caller, so it cannot be the body of an
// if without braces.
#define REQUIRE_TOOL(variable, name)                      \
    const std::string variable = toolPath(name);          \
    if (variable.empty())                                 \
    GTEST_SKIP() << name                                  \
                 << " is not installed (poppler-utils / " \
                    "libxml2-utils; scripts/install-deps.sh)"

// --- the files

struct FormatCase {
    const char *name;
    FigureFormat format;
    // Measured with strlen, so a signature listed here must not contain a zero byte.
    const char *signature;
};

// The size test under the errors also runs over this table, so a format added here is checked
// there too.
const FormatCase formatCases[] = {
    {"figure.png", FigureFormat::Png, "\x89PNG\r\n\x1a\n"},
    {"figure.svg", FigureFormat::Svg, "<?xml"},
    {"figure.pdf", FigureFormat::Pdf, "%PDF-"},
};

TEST(FigureFile, EachFormatStartsWithItsSignature) {
    const Gather gather = sampleGather();
    const DispersionCurve curve = knownCurve(gather.analysis);
    TempDir dir;
    for (const FormatCase &c : formatCases) {
        SCOPED_TRACE(c.name);
        FigureOptions options;
        // The format is taken from the file name and then passed on in the options; render itself
        // gets no output path. The assertion below stops the test before a wrongly derived format
        // could be blamed on the renderer.
        options.format = figureFormat(dir.file(c.name));
        ASSERT_EQ(options.format, c.format);
        writeOutputFile(render(gather, &curve, options), dir.file(c.name));
        const std::string bytes = readFile(dir.file(c.name));
        EXPECT_EQ(bytes.substr(0, std::strlen(c.signature)), c.signature);
        // A matching signature alone would also be found in a file that ends right after its
        // header.
        EXPECT_GT(bytes.size(), 1000u);
    }
}

TEST(FigureFile, PngHasTheRequestedSize) {
    const Gather gather = sampleGather();
    struct Case {
        int width, height;
    };
    for (const Case c :
         {Case{1600, 1000}, Case{1200, 750}, Case{minFigureSide, minFigureSide}, Case{2400, 900}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        FigureOptions options;
        options.width = c.width;
        options.height = c.height;
        // The widest case also turns on the traces panel, so the size is checked for both layouts.
        options.traces = c.width == 2400;
        const Picture picture = decodePng(render(gather, nullptr, options));
        EXPECT_EQ(picture.width, c.width);
        EXPECT_EQ(picture.height, c.height);
        EXPECT_EQ(figureSizeText(options),
                  std::to_string(c.width) + "x" + std::to_string(c.height) + " pixels");
    }
}

TEST(FigureFile, SvgParsesAsXmlAtThePageSize) {
    REQUIRE_TOOL(xmllint, "xmllint");
    const Gather gather = sampleGather();
    const DispersionCurve curve = knownCurve(gather.analysis);
    TempDir dir;
    FigureOptions options;
    options.format = FigureFormat::Svg;
    options.traces = true;
    writeOutputFile(render(gather, &curve, options), dir.file("f.svg"));
    const RunResult lint = runProgram({xmllint, "--noout", dir.file("f.svg")});
    EXPECT_EQ(lint.status, 0) << lint.err;
    const std::string svg = readFile(dir.file("f.svg"));
    // A point is 0.36 of a pixel side here: the default 1600 x 1000 pixels become 576 x 360
    // points. The command test relies on the same factor, where 320 x 8000 becomes 115.2 x 2880.
    EXPECT_NE(svg.find("width=\"576pt\" height=\"360pt\""), std::string::npos);
    EXPECT_EQ(figureSizeText(options), "576x360 points");
}

TEST(FigureFile, PdfHasOnePageWithItsTitlesAndRoundTickLabels) {
    REQUIRE_TOOL(pdfinfo, "pdfinfo");
    REQUIRE_TOOL(pdftotext, "pdftotext");
    REQUIRE_TOOL(pdffonts, "pdffonts");
    const Gather gather = sampleGather();
    const DispersionCurve curve = knownCurve(gather.analysis);
    TempDir dir;
    for (bool traces : {false, true}) {
        SCOPED_TRACE(traces ? "with traces" : "without traces");
        FigureOptions options;
        options.format = FigureFormat::Pdf;
        options.traces = traces;
        writeOutputFile(render(gather, &curve, options), dir.file("f.pdf"));
        const RunResult info = runProgram({pdfinfo, dir.file("f.pdf")});
        ASSERT_EQ(info.status, 0) << info.err;
        EXPECT_NE(info.out.find("Pages:           1\n"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("Page size:       576 x 360 pts"), std::string::npos) << info.out;

        // The title in bold, all else in the regular face.
        const RunResult fonts = runProgram({pdffonts, dir.file("f.pdf")});
        ASSERT_EQ(fonts.status, 0) << fonts.err;
        // An embedded subset is listed with a tag and a plus sign before its name. The space after
        // the name matters in both checks: without it, "+DejaVuSans" would also match the bold
        // face, and a missing regular face would go unnoticed.
        EXPECT_NE(fonts.out.find("+DejaVuSans-Bold "), std::string::npos) << fonts.out;
        EXPECT_NE(fonts.out.find("+DejaVuSans "), std::string::npos) << fonts.out;

        const RunResult text = runProgram({pdftotext, dir.file("f.pdf"), "-"});
        ASSERT_EQ(text.status, 0) << text.err;
        for (const char *title : {"Frequency (Hz)", "Phase velocity (m/s)", "Normalised amplitude",
                                  "sample.sg2", "24 traces", "dt = 1 ms", "offsets 10\u201333 m",
                                  "Picked curve", "Half-power bounds", "Flagged point"})
            EXPECT_NE(text.out.find(title), std::string::npos) << title << " in\n" << text.out;
        // Comparing the two truth values checks both directions: the time axis must be there with
        // the traces and must be absent without them.
        EXPECT_EQ(text.out.find("Time (s)") != std::string::npos, traces);
        // Ticks every 10 Hz and every 200 m/s, none past the limits.
        std::vector<std::string> lines;
        // Splits the text into lines. When the last line has no newline, end becomes the size of
        // the text, so the line is still taken and the loop stops.
        for (std::size_t start = 0, end; start < text.out.size(); start = end + 1) {
            end = std::min(text.out.find('\n', start), text.out.size());
            lines.push_back(text.out.substr(start, end - start));
        }
        // Compares whole lines, because a plain search for "20" would also succeed inside "200".
        auto hasLine = [&](const std::string &s) {
            return std::count(lines.begin(), lines.end(), s) > 0;
        };
        for (const char *label : {"20", "40", "100", "200", "800", "1400", "0.0", "0.4", "1.0"})
            EXPECT_TRUE(hasLine(label)) << label;
        // These are values just outside each axis, plus 1500, which is the upper velocity limit
        // but not a multiple of 200 and so gets no label.
        for (const char *label : {"0", "110", "1500", "1600", "1.1"})
            EXPECT_FALSE(hasLine(label)) << label;
    }
}

TEST(FigureFile, TitleShowsAnyFileNameOnOneLine) {
    REQUIRE_TOOL(pdftotext, "pdftotext");
    const Gather gather = sampleGather();
    TempDir dir;
    const std::string longName = std::string(200, 'a') + std::string(200, 'z') + ".sg2";
    struct Case {
        std::string fileName;
        std::vector<std::string> shown;
    };
    // Bytes that are not UTF-8 (a Latin-1 name) show as U+FFFD; a long name
    // keeps its start and end around an ellipsis.
    for (const Case &c : {Case{"caf\xe9 \xff.sg2", {"caf\ufffd \ufffd.sg2 \u2013 24 traces"}},
                          Case{"\xce\xbb-line.sg2", {"\u03bb-line.sg2 \u2013 24 traces"}},
                          Case{longName, {"a\u2026z", "zzzz.sg2 \u2013 24 traces"}}}) {
        // Uses the expected text instead of the file name, which in the first case is not valid
        // UTF-8.
        SCOPED_TRACE(c.shown.front());
        FigureOptions options;
        options.format = FigureFormat::Pdf;
        writeOutputFile(
            renderFigure(FigureInput{c.fileName, "headers", gather.record, gather.analysis, nullptr},
                         options),
            dir.file("f.pdf"));
        const RunResult text = runProgram({pdftotext, dir.file("f.pdf"), "-"});
        ASSERT_EQ(text.status, 0) << text.err;
        for (const std::string &part : c.shown)
            EXPECT_NE(text.out.find(part), std::string::npos) << text.out;
    }
}

// --- where things land in the PNG

TEST(FigurePixels, CellsKeepTheirColourAtTheirFrequencyAndVelocity) {
    const Gather gather = sampleGather();
    const Dispersion &d = gather.analysis.dispersion;
    const std::vector<double> peaks = columnPeaks(d);
    const DispersionCurve bare;  // no points and no array: nothing over the image
    // The frame is located once, in a picture with the default Turbo map, and reused for every
    // palette. This works because palette and contrast leave the layout alone, and it is needed
    // because findFrame cannot tell lines from cells in a map that contains black.
    const Frame frame = findFrame(decodePng(render(gather, &bare)));
    struct Case {
        PaletteType palette;
        ContrastType contrast;
    };
    for (const Case c : {Case{PaletteType::Turbo, ContrastType::Enhanced},
                         Case{PaletteType::Viridis, ContrastType::Normal},
                         Case{PaletteType::Inferno, ContrastType::Strong},
                         Case{PaletteType::Greyscale, ContrastType::Enhanced}}) {
        SCOPED_TRACE(std::string(paletteName(c.palette)) + "/" + contrastName(c.contrast));
        FigureOptions options;
        options.palette = c.palette;
        options.contrast = c.contrast;
        const Picture picture = decodePng(render(gather, &bare, options));
        int checked = 0;
        // Samples every 7th column and every 9th row, and leaves out the outermost cells, where
        // the frame's lines cover part of the colour.
        for (int col = 3; col < d.frequencyCount - 1; col += 7)
            for (int row = 4; row < d.velocityCount - 1; row += 9) {
                const double f = columnFrequency(d, col), v = rowVelocity(d, row);
                // Each column is scaled by its own peak before the contrast is applied. Scaling by
                // one maximum for the whole image would give different colours in every column
                // whose peak is lower.
                const double q = d.amplitude[cellIndex(d.frequencyCount, row, col)] /
                                 columnScale(peaks[col]);
                std::uint8_t red, green, blue;
                paletteRgb(c.palette, applyContrast(q, c.contrast), red, green, blue);
                // Truncation picks the pixel that contains the position, since pixel n covers n to
                // n + 1. The colour is then compared exactly, which would fail if neighbouring
                // cells were blended at this spot.
                const Rgb shown = picture.at(static_cast<int>(frame.x(f, d)),
                                             static_cast<int>(frame.y(v, d)));
                EXPECT_EQ(shown, (Rgb{red, green, blue})) << "cell " << col << ", " << row;
                ++checked;
            }
        // Guards against a loop that checks almost nothing, for instance if the image had far
        // fewer rows or columns.
        EXPECT_GT(checked, 150);
    }
}

TEST(FigurePixels, PickedCurveLiesOnTheKnownCurve) {
    const Gather gather = sampleGather();
    const Dispersion &d = gather.analysis.dispersion;
    const DispersionCurve curve = knownCurve(gather.analysis);
    // Keeps the array limits and drops only the points. Both pictures then carry the same limit
    // lines, which cancel out, and the differences left are the points and their bounds.
    DispersionCurve none = curve;
    none.points.clear();
    const Picture with = decodePng(render(gather, &curve));
    const Picture without = decodePng(render(gather, &none));
    const Frame frame = findFrame(with);
    const std::vector<Changed> changed = changedInside(with, without, frame);
    ASSERT_FALSE(changed.empty());

    int flagged = 0;
    for (const CurvePoint &p : curve.points) {
        SCOPED_TRACE(p.frequency);
        const double x = frame.x(p.frequency, d), y = frame.y(p.velocity, d);
        EXPECT_TRUE(anyNear(changed, x, y, 3.0));
        // A flagged point has to change something near its place, but no black middle is asked of
        // it. The counts after the loop make sure that the curve holds both flagged and unflagged
        // points, so neither kind of check runs on nothing.
        if (p.flags.nearField) {
            ++flagged;
            continue;
        }
        // A filled point is black at its middle.
        bool black = false;
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx)
                black = black || with.at(static_cast<int>(x) + dx, static_cast<int>(y) + dy).black();
        EXPECT_TRUE(black);
    }
    EXPECT_GT(flagged, 0);
    EXPECT_LT(flagged, static_cast<int>(curve.points.size()));

    // Nothing is drawn away from the points and their bounds.
    for (const Changed &c : changed) {
        // The point with velocityHigh has the smaller y, so it gives the upper end of the allowed
        // range. The 12 pixels on each side leave room for markers and the ends of the bars.
        const bool explained = std::any_of(curve.points.begin(), curve.points.end(),
                                           [&](const CurvePoint &p) {
                                               return std::fabs(c.x - frame.x(p.frequency, d)) <= 12.0 &&
                                                      c.y >= frame.y(p.velocityHigh, d) - 12.0 &&
                                                      c.y <= frame.y(p.velocityLow, d) + 12.0;
                                           });
        // Asserts instead of expecting, so one misplaced shape stops the test at its first pixel
        // rather than reporting thousands.
        ASSERT_TRUE(explained) << "pixel " << c.x << ", " << c.y;
    }
}

// A point per 0.5 Hz bin: every marker, but bars far enough apart that
// the image shows between them (6 units, 12 pixels in the default PNG).
TEST(FigurePixels, BoundsOfADenseCurveLeaveTheImageVisible) {
    const Gather gather = sampleGather();
    const Dispersion &d = gather.analysis.dispersion;
    DispersionCurve dense, bare;
    // A step of 0.5 is exact in binary, so the loop ends on 60.0 itself and produces 101 points.
    for (double f = 10.0; f <= 60.0; f += 0.5) {
        CurvePoint p;
        p.frequency = f;
        // In the bare curve the bounds coincide with the velocity, so it shows the same markers
        // without bars. The order matters: the point is stored there first and widened afterwards
        // for the dense curve.
        p.velocity = p.velocityLow = p.velocityHigh = 300.0;
        bare.points.push_back(p);
        p.velocityLow = 200.0;
        p.velocityHigh = 1000.0;
        dense.points.push_back(p);
    }
    const Picture with = decodePng(render(gather, &dense));
    const Frame frame = findFrame(with);
    const Picture without = decodePng(render(gather, &bare));
    // Runs of changed pixels along the row at 700 m/s, clear of the markers.
    const int y = static_cast<int>(frame.y(700.0, d));
    std::vector<double> middles;
    // A start of -1 means that no run is open. A run still open at the right end would not be
    // recorded, which cannot matter here because the last point is at 60 Hz and the axis goes on
    // to 100.
    for (int x = static_cast<int>(frame.left) + 3, start = -1; x < static_cast<int>(frame.right) - 3;
         ++x) {
        const bool changed = !(with.at(x, y) == without.at(x, y));
        if (changed && start < 0) start = x;
        if (!changed && start >= 0) {
            // At this moment x is one past the run. A bar on columns 500 to 502 is closed at x =
            // 503 and gives (500 + 503 - 1) / 2 = 501.
            middles.push_back((start + x - 1) / 2.0);
            start = -1;
        }
    }
    const double pixelsPerPoint = frame.x(10.5, d) - frame.x(10.0, d);
    // Checks that the test means something: if points were 12 pixels apart or more, every bar
    // could be drawn and the spacing rule would not be exercised. Even if the axes took all 1600
    // pixels, 0.5 Hz out of 95 would be about 8.4 pixels.
    ASSERT_LT(pixelsPerPoint, 12.0);
    // At least one bar per 24 pixels, half the density that the spacing allows. Without this lower
    // bound, drawing no bars at all would pass the spacing check below.
    EXPECT_GE(static_cast<double>(middles.size()), (frame.x(60.0, d) - frame.x(10.0, d)) / 24.0);
    for (std::size_t i = 1; i < middles.size(); ++i)
        EXPECT_GE(middles[i] - middles[i - 1], 12.0 - 1.0)
            << "bars at " << middles[i - 1] << " and " << middles[i];
}

TEST(FigurePixels, LimitLinesAreDrawnOnlyInsideTheAxesWhereTheyBelong) {
    const Gather gather = sampleGather();
    const Dispersion &d = gather.analysis.dispersion;
    const DispersionCurve bare;
    const Picture reference = decodePng(render(gather, &bare));
    const Frame frame = findFrame(reference);
    struct Case {
        const char *name;
        // Filled by position in the table. Each of the first three cases sets one limit and leaves
        // the others at 0, which draws nothing, so every changed pixel belongs to a single line
        // and its label.
        ArrayLimits array;
        double slope;  // m, of the one line inside the axes; 0: none
    };
    const Case cases[] = {
        {"aliasing, 2 dx = 2 m", {1.0, 0.0, 0.0}, 2.0},
        {"near field, mean offset 21.5 m", {0.0, 21.5, 0.0}, 21.5},
        {"array length 23 m", {0.0, 0.0, 23.0}, 23.0},
        // v = 0.2 f stays below 50 m/s, v = 1000 f above 1500 m/s.
        {"all outside", {0.1, 0.0, 1000.0}, 0.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DispersionCurve lines;
        lines.array = c.array;
        const std::vector<Changed> changed = changedInside(decodePng(render(gather, &lines)), reference,
                                                           frame);
        if (c.slope == 0.0) {
            EXPECT_TRUE(changed.empty());
            continue;
        }
        // The line v = slope * f is cut to the axes. For a slope of 2 it enters at max(5, 50 / 2)
        // = 25 Hz and leaves at min(100, 1500 / 2) = 100 Hz. For 21.5 it runs from 5 Hz to about
        // 69.8 Hz, where it reaches the top.
        const double fLow = std::max(d.fmin, d.vmin / c.slope),
                     fHigh = std::min(d.fmax, d.vmax / c.slope);
        // Starts and stops 1 Hz short of the ends, because changedInside leaves out a strip along
        // the frame where the line meets it.
        for (double f = fLow + 1.0; f < fHigh - 1.0; f += 2.0)
            EXPECT_TRUE(anyNear(changed, frame.x(f, d), frame.y(c.slope * f, d), 5.0)) << f << " Hz";
        // Line and label: nothing farther than the label's box.
        const double x0 = frame.x(fLow, d), y0 = frame.y(c.slope * fLow, d);
        const double x1 = frame.x(fHigh, d), y1 = frame.y(c.slope * fHigh, d);
        for (const Changed &p : changed) ASSERT_LE(distanceToSegment(p.x, p.y, x0, y0, x1, y1), 32.0);
    }
}

// --- the PNG writer

// Pixels as the figure and the screenshot tool give them: each row
// rowPixels words long, the words 0xRRGGBB under a top byte and padding
// that must not show. Rows repeat now and then, as in a figure.
std::vector<std::uint32_t> noisyPixels(int width, int height, std::size_t rowPixels) {
    // Padding keeps this fill value, so an encoder that read past the width of a row would put
    // visibly wrong pixels in the file.
    std::vector<std::uint32_t> pixels(rowPixels * static_cast<std::size_t>(height), 0xdeadbeef);
    std::uint32_t state = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // A fixed seed and unsigned wrap-around give the same noise on every run and machine,
            // so a failure can be repeated.
            state = state * 1664525u + 1013904223u;
            const std::size_t at = static_cast<std::size_t>(y) * rowPixels + static_cast<std::size_t>(x);
            // Rows 2, 5, 8 and so on copy the row above them, so the index never goes before the
            // start of the buffer. In the other rows, state >> 8 fills just the low 24 bits and
            // leaves the top byte at 0xa5.
            pixels[at] = y % 3 == 2 ? pixels[at - rowPixels] : (0xa5u << 24) | (state >> 8);
        }
    return pixels;
}

TEST(FigurePng, KeepsEveryPixelOfAnySizeAndRowLength) {
    struct Case {
        int width, height;
        std::size_t rowPixels;
    };
    // 640 x 40 spans two bands of filtered rows; a row of 25000 pixels is
    // longer than a band, and its noise outgrows the first guess at the
    // compressed size. Rows of 10, 11 and 19 pixels end just before, at and
    // after the end of a group of the wide filter.
    for (const Case c : {Case{1, 1, 1}, Case{3, 2, 5}, Case{10, 3, 10}, Case{11, 3, 12}, Case{19, 4, 19},
                         Case{257, 7, 257}, Case{640, 40, 700}, Case{25000, 3, 25001}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " rows of " +
                     std::to_string(c.rowPixels));
        const std::vector<std::uint32_t> pixels = noisyPixels(c.width, c.height, c.rowPixels);
        const std::string file = encodePng(pixels.data(), c.width, c.height, c.rowPixels);
        // The filter of every instruction set gives the same file.
        for (PhaseIsa isa : {PhaseIsa::Scalar, PhaseIsa::Avx, PhaseIsa::Avx512})
            EXPECT_EQ(encodePng(pixels.data(), c.width, c.height, c.rowPixels, isa), file)
                << static_cast<int>(isa);
        // IHDR: 8 bits per channel, colour type 2 (RGB without alpha).
        ASSERT_GT(file.size(), 26u);
        EXPECT_EQ(file.substr(0, 8), "\x89PNG\r\n\x1a\n");
        EXPECT_EQ(file[24], 8);
        EXPECT_EQ(file[25], 2);
        const Picture picture = decodePng(file);
        ASSERT_EQ(picture.width, c.width);
        ASSERT_EQ(picture.height, c.height);
        // Counts the differences and reports them once; a check per pixel could print up to 75000
        // messages for the largest case. The decoded rows are packed while the source rows are
        // rowPixels apart, so the two indices differ.
        int wrong = 0;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                wrong += picture.pixels[static_cast<std::size_t>(y) * c.width + x] !=
                         (pixels[static_cast<std::size_t>(y) * c.rowPixels + x] & 0xffffff);
        EXPECT_EQ(wrong, 0);
    }
}

// The deflate library of Debian 12 (ISA-L 2.30) opens a stream by hashing
// the address of its state in place of input bytes, which changed the
// file of a white image for 2 of these 4096 windows of 64 KiB. The base
// lies in the address space of the program in plain and AddressSanitizer
// builds.
TEST(FigurePng, TheFileDoesNotDependOnWhereTheEncoderStateLies) {
    const int width = 32, height = 8;
    const std::vector<std::uint32_t> white(static_cast<std::size_t>(width) * height, 0xffffffu);
    const std::string file = encodePng(white.data(), width, height, width);
    // Rounds the state's size up to whole pages of 4096 bytes, as 5000 becomes 8192. The same
    // length is used for mapping and unmapping.
    const std::size_t length = (pngStreamStateBytes() + 4095) & ~std::size_t{4095};
    int mapped = 0, other = 0;
    // Each window starts 64 KiB after the previous one, so the 4096 bases cover 256 MiB of
    // addresses from 2^45 upwards.
    for (std::uintptr_t window = 0; window < 4096; ++window) {
        void *const at = reinterpret_cast<void *>((std::uintptr_t{1} << 45) + (window << 16));
        // The flag makes the call fail when something already lies at the address, where plain
        // MAP_FIXED would silently replace that memory. A kernel that does not know the flag takes
        // the address as a hint and may map elsewhere, which is why the result is also compared
        // with the requested address.
        void *const state = mmap(at, length, PROT_READ | PROT_WRITE,
                                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        if (state == MAP_FAILED) continue;
        if (state == at) {
            ++mapped;
            // The counter is advanced only when the files differ, because && stops before it
            // otherwise. The first differing window is reported with its address and the rest are
            // just counted.
            if (encodePngWithState(state, white.data(), width, height, width) != file && other++ == 0)
                ADD_FAILURE() << "the encoder's state at " << at << " gives another file";
        }
        // Runs for a mapping placed elsewhere too, so a skipped window leaves no memory behind.
        munmap(state, length);
    }
    // Windows that could not be mapped are passed over in silence, so this keeps the test from
    // succeeding after trying only a few.
    EXPECT_GT(mapped, 4000);
    EXPECT_EQ(other, 0) << "windows whose state gives another file";
}

TEST(FigurePng, EmptyImagesAndShortRowsAreRefused) {
    const std::vector<std::uint32_t> pixels(64, 0);
    struct Case {
        int width, height;
        std::size_t rowPixels;
    };
    // Covers a zero width, a zero height, a negative width and a row length shorter than the
    // width. The buffer of 64 words is larger than any of these shapes, so the refusal must come
    // from the sizes alone.
    for (const Case c : {Case{0, 4, 4}, Case{4, 0, 4}, Case{-1, 4, 4}, Case{5, 4, 4}})
        EXPECT_THROW(encodePng(pixels.data(), c.width, c.height, c.rowPixels), std::runtime_error)
            << c.width << "x" << c.height << " rows of " << c.rowPixels;
}

// --- fonts

// The extents of a line with every kind of character the figures show, in
// the face at 11 units, unhinted as the figures measure.
cairo_text_extents_t lineExtents(cairo_font_face_t *face) {
    // Nothing is drawn; the surface exists because cairo measures text through a context. Its 4 x
    // 4 size has no effect on the extents.
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 4, 4);
    cairo_t *cr = cairo_create(surface);
    cairo_font_options_t *options = cairo_font_options_create();
    // Hinted metrics are rounded to whole device units, which could hide small differences between
    // two faces. With hinting off the extents are the unrounded ones.
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_set_font_options(cr, options);
    // The context keeps its own copy of the options, so they can be released here. The font face
    // stays owned by the caller, who destroys it after measuring.
    cairo_font_options_destroy(options);
    cairo_set_font_face(cr, face);
    cairo_set_font_size(cr, 11.0);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, "Phase velocity (m/s) \u03bb = 2\u0394x = x\u0304 \u2013 1400 \u00d7 \ufffd",
                       &extents);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return extents;
}

TEST(FigureFonts, FilesMeasureAsTheFontNamesTheyStandIn) {
    const char *const files[] = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                                 "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"};
    for (const char *file : files)
        if (access(file, R_OK) != 0)
            GTEST_SKIP() << file << " is missing (fonts-dejavu-core; scripts/install-deps.sh)";
    TempDir dir;
    writeOutputFile("not a font", dir.file("not-a-font.ttf"));
    double advance[2] = {0, 0};
    for (bool bold : {false, true}) {
        cairo_font_face_t *read = figureFontFace(files[bold], bold);
        // The face type tells which way was taken: FT means that the file itself was loaded, while
        // TOY below means a face chosen by name. Without these checks, two name lookups could be
        // compared with each other and would agree.
        EXPECT_EQ(cairo_font_face_get_type(read), CAIRO_FONT_TYPE_FT);
        const cairo_text_extents_t fromFile = lineExtents(read);
        cairo_font_face_destroy(read);
        // The flag serves as the index, so the regular face goes to element 0 and the bold one to
        // element 1 for the comparison after the loop.
        advance[bold] = fromFile.x_advance;
        // Without a readable file: the face of that name, measuring the same.
        for (const std::string &stand : {dir.file("missing.ttf"), dir.file("not-a-font.ttf")}) {
            SCOPED_TRACE(stand + (bold ? " bold" : ""));
            cairo_font_face_t *named = figureFontFace(stand, bold);
            EXPECT_EQ(cairo_font_face_get_type(named), CAIRO_FONT_TYPE_TOY);
            const cairo_text_extents_t byName = lineExtents(named);
            cairo_font_face_destroy(named);
            // Exact equality is intended. The file and the name should lead to the same outlines
            // at the same size, so a figure's layout does not shift when the file cannot be read.
            EXPECT_EQ(byName.x_advance, fromFile.x_advance);
            EXPECT_EQ(byName.width, fromFile.width);
            EXPECT_EQ(byName.height, fromFile.height);
            EXPECT_EQ(byName.y_bearing, fromFile.y_bearing);
        }
    }
    EXPECT_GT(advance[1], advance[0] * 1.05);  // the bold file is bold
}

// --- ticks

// The traces panel's time axis: each trace from its DELAY, in seconds, to
// DELAY + (NS - 1) dt; without DELAY from 0, as the figures always were.
TEST(FigureTraces, TimeRunsFromEachTracesDelay) {
    struct Case {
        const char *name;
        std::vector<std::pair<const char *, int>> traces;  // DELAY value (null: none), NS
        double start, end;
    };
    // The span goes from the earliest start to the latest end over all traces. In the per-trace
    // case the first trace ends at 0.25 + 100 * 0.002 = 0.45 and the second starts at -0.1. Values
    // that are not finite numbers count as 0. In the last case start and end would both be 0.3, so
    // the span is widened by one interval to 0.302 and the axis keeps a length.
    const Case cases[] = {
        {"no DELAY", {{nullptr, 1001}, {nullptr, 501}}, 0.0, 2.0},
        {"negative DELAY", {{"-0.5", 1001}, {"-0.5", 1001}}, -0.5, 1.5},
        {"per-trace DELAY", {{"0.25", 101}, {"-0.1 s", 51}, {nullptr, 11}}, -0.1, 0.45},
        {"unreadable DELAY", {{"soon", 101}, {"inf", 101}, {"", 101}}, 0.0, 0.2},
        {"single samples", {{"0.3", 1}, {nullptr, 0}}, 0.0, 0.3},
        {"one sample", {{"0.3", 1}}, 0.3, 0.302},
    };
    for (const Case &c : cases) {
        FileShape file;
        file.strings = {"SAMPLE_INTERVAL 0.002"};
        for (const auto &[delay, count] : c.traces) {
            TraceShape trace;
            trace.samples.assign(static_cast<std::size_t>(count), 1.0);
            // A null pointer leaves the keyword out, while an empty text still writes DELAY
            // without a value, so the two situations are tested separately.
            if (delay) trace.strings = {std::string("DELAY ") + delay};
            file.traces.push_back(trace);
        }
        const TimeSpan span = traceTimeSpan(parseSeg2(buildSeg2(file)));
        EXPECT_DOUBLE_EQ(span.start, c.start) << c.name;
        EXPECT_DOUBLE_EQ(span.end, c.end) << c.name;
    }
}

// A real record that starts half a second before the shot: its first
// breaks stand 0.05 s after time 0 only if the panel starts at DELAY.
TEST(FigureTraces, RealRecordWithNegativeDelay) {
    SKIP_WITHOUT_DATA("seg2");
    const Seg2Data record = readSeg2(dataDir() + "/seg2/swprocess__wghs_11.dat");
    const TimeSpan span = traceTimeSpan(record);
    EXPECT_DOUBLE_EQ(span.start, -0.5);
    // The end is computed from the first trace's sample count, with a small tolerance because the
    // sum may be rounded in another order than in traceTimeSpan.
    EXPECT_NEAR(span.end,
                -0.5 + static_cast<double>(record.traces[0].samples.size() - 1) * record.sampleInterval,
                1e-12);
}

// Above 120 traces only every k-th trace is drawn, its wiggle as wide as
// its share of the panel, so that 1000 traces do not merge into a black
// block; the axis title says how many are drawn.
TEST(FigureTraces, ManyTracesAreThinnedAndSaySo) {
    REQUIRE_TOOL(pdftotext, "pdftotext");
    Gather gather = sampleGather();  // its image fills the right panel
    TempDir dir;
    // The step is the trace count divided by 120, rounded up: 120 gives 1, 121 gives 2, and 1000
    // gives 9, since 1000 / 120 is 8.3. The first two values stand on either side of the change.
    for (int traces : {120, 121, 1000}) {
        SCOPED_TRACE(traces);
        GatherShape shape;
        shape.traces = traces;
        shape.samples = 300;
        // Only the record is replaced. The analysis still belongs to the 24-trace gather, which
        // spares analysing 1000 traces and is enough because this test looks at the traces panel.
        gather.record = parseSeg2(buildSeg2(syntheticGather(shape)));
        FigureOptions options;
        options.traces = true;
        const Picture picture = decodePng(render(gather, nullptr, options));
        // Counts black pixels in a rectangle within the traces panel. In the default 1600 x 1000
        // picture it covers columns 133 to 447 and rows 200 to 799, which stays clear of the axis
        // titles.
        std::size_t black = 0, all = 0;
        for (int y = picture.height / 5; y < picture.height * 4 / 5; ++y)
            for (int x = picture.width / 12; x < picture.width * 7 / 25; ++x, ++all)
                black += picture.at(x, y).black() ? 1 : 0;
        EXPECT_LT(static_cast<double>(black), 0.2 * static_cast<double>(all));

        options.format = FigureFormat::Pdf;
        writeOutputFile(render(gather, nullptr, options), dir.file("f.pdf"));
        const RunResult text = runProgram({pdftotext, dir.file("f.pdf"), "-"});
        // With every trace drawn the title must stand on a line of its own. The newlines around it
        // keep the longer "1 in N" titles from matching.
        const std::string title = traces == 120   ? "\nTrace\n"
                                  : traces == 121 ? "Trace (1 in 2 drawn)"
                                                  : "Trace (1 in 9 drawn)";
        EXPECT_NE(text.out.find(title), std::string::npos) << text.out;
    }
}

TEST(FigureTicks, AreTheDensestRoundValuesInsideTheLimits) {
    struct Case {
        double low, high;
        int maxCount;
        double step;
    };
    // For 5 to 100 with at most 10 ticks, a step of 10 gives 10, 20, ... 100, which is exactly 10
    // values, while a step of 5 would give 20. Limits that are not round, such as 12.5 to 13.1,
    // check that ticks are multiples of the step and do not start at the lower limit.
    const Case cases[] = {
        {5, 100, 10, 10},   {50, 1500, 8, 200},    {0, 1, 11, 0.1},      {0, 1, 6, 0.2},
        {0, 0.999, 9, 0.2}, {1, 24, 8, 5},         {12.5, 13.1, 4, 0.2}, {-3, 7, 6, 2},
        {0, 2.047, 6, 0.5}, {1e-4, 9e-4, 9, 1e-4}, {1, 2, 2, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.low) + " .. " + std::to_string(c.high) + " max " +
                     std::to_string(c.maxCount));
        double step = 0;
        const std::vector<double> ticks = niceTicks(c.low, c.high, c.maxCount, step);
        EXPECT_NEAR(step, c.step, 1e-12 * c.step);
        ASSERT_FALSE(ticks.empty());
        EXPECT_LE(static_cast<int>(ticks.size()), c.maxCount);
        for (std::size_t i = 0; i < ticks.size(); ++i) {
            EXPECT_GE(ticks[i], c.low);
            EXPECT_LE(ticks[i], c.high);
            EXPECT_NEAR(ticks[i] / step, std::round(ticks[i] / step), 1e-9);
            if (i > 0) {
                EXPECT_NEAR(ticks[i] - ticks[i - 1], step, 1e-9 * step);
            }
        }
        // The next finer round step would give more ticks than allowed.
        const double mantissa = step / std::pow(10.0, std::floor(std::log10(step) + 1e-9));
        const double finer = mantissa < 3.0 ? step / 2.0 : step / 2.5;  // 1 -> 0.5, 2 -> 1, 5 -> 2
        // Counts the multiples of the finer step between the limits, with a tolerance for
        // quotients that miss a whole number by rounding. For 5 to 100 and a finer step of 5 this
        // is 20 - 1 + 1 = 20, more than the 10 allowed.
        const double finerCount = std::floor(c.high / finer + 1e-9) - std::ceil(c.low / finer - 1e-9) +
                                  1;
        EXPECT_GT(finerCount, c.maxCount);
    }
    // Starts at 1 so that the check after the loop shows niceTicks writing 0 itself. The ranges
    // have equal limits, reversed limits, a limit that is not a number and an infinite one.
    double step = 1;
    for (const auto &range : {std::pair<double, double>{1, 1}, {2, 1}, {std::nan(""), 1}, {0, HUGE_VAL}})
        EXPECT_TRUE(niceTicks(range.first, range.second, 5, step).empty());
    EXPECT_EQ(step, 0.0);
}

TEST(FigureTicks, LabelsCarryTheDecimalsOfTheirStep) {
    struct Case {
        double value, step;
        const char *label;
    };
    // The number of decimals follows the step, not the value, so labels along one axis line up: 1
    // with a step of 0.2 becomes "1.0". A negative zero must lose its sign, and a rounding error
    // such as 0.30000000000000004 must not show.
    for (const Case &c : {Case{20, 10, "20"}, Case{1400, 200, "1400"}, Case{0.2, 0.1, "0.2"},
                          Case{0.30000000000000004, 0.1, "0.3"}, Case{1, 0.2, "1.0"},
                          Case{2.5, 0.5, "2.5"}, Case{-0.0, 0.1, "0.0"}, Case{-4, 2, "-4"},
                          Case{0.0005, 0.0001, "0.0005"}, Case{50000, 10000, "50000"}})
        EXPECT_EQ(tickLabel(c.value, c.step), c.label) << c.value << " step " << c.step;
}

// --- errors

TEST(FigureErrors, FormatComesFromTheExtensionOnly) {
    struct Case {
        const char *path;
        bool valid;
        FigureFormat format;
    };
    // Letter case does not matter, and only the last extension of the last path component counts,
    // so neither "out.png.bak" nor "dir.png/out" is accepted. The format of an invalid row is a
    // filler that is not read.
    const Case cases[] = {
        {"out.png", true, FigureFormat::Png},
        {"OUT.PNG", true, FigureFormat::Png},
        {"a/b.c/out.Svg", true, FigureFormat::Svg},
        {"report.pdf", true, FigureFormat::Pdf},
        {"out.jpg", false, {}},
        {"out", false, {}},
        {"out.png.bak", false, {}},
        {"dir.png/out", false, {}},
        {"out.", false, {}},
        {"", false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        if (c.valid) {
            EXPECT_EQ(figureFormat(c.path), c.format);
            continue;
        }
        // Uses try and catch because the message is part of what is checked, including the path
        // exactly as given; EXPECT_THROW would look at the type alone.
        try {
            figureFormat(c.path);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error &e) {
            EXPECT_EQ(std::string(e.what()),
                      "Figure file name must end in .png, .svg or .pdf: " + std::string(c.path));
        }
    }
}

TEST(FigureErrors, SizesOutsideTheRangeAndEmptyLimitsAreRefused) {
    const Gather gather = sampleGather();
    const std::string sizeMessage = "Figure size must be between 320 and 8000 pixels per side";
    struct Case {
        int width, height;
    };
    // The limits are in pixels for every format, although SVG and PDF pages are measured in
    // points, so each size is tried with all three.
    for (const FormatCase &format : formatCases)
        for (const Case c :
             {Case{319, 1000}, Case{1600, 0}, Case{-5, 1000}, Case{8001, 1000}, Case{1600, 100000}}) {
            SCOPED_TRACE(std::string(format.name) + " " + std::to_string(c.width) + "x" +
                         std::to_string(c.height));
            FigureOptions options;
            options.format = format.format;
            options.width = c.width;
            options.height = c.height;
            try {
                render(gather, nullptr, options);
                ADD_FAILURE() << "accepted";
            } catch (const std::runtime_error &e) {
                EXPECT_EQ(std::string(e.what()), sizeMessage);
            }
        }

    for (double bad : {std::nan(""), HUGE_VAL, 5.0}) {
        // A fresh gather for each value keeps one bad limit from carrying over to the next pass.
        // The change is made after the analysis, so the error must come from the renderer's own
        // check of the limits.
        Gather broken = sampleGather();
        broken.analysis.dispersion.fmax = bad;  // 5: equal to fmin
        try {
            render(broken, nullptr);
            ADD_FAILURE() << "accepted fmax " << bad;
        } catch (const std::runtime_error &e) {
            EXPECT_EQ(std::string(e.what()), "Invalid frequency or velocity limits");
        }
    }
}

// --- the --figure command

std::string writeGather(const TempDir &dir, const std::string &name, const GatherShape &shape,
                        const std::string &receiverLine = "") {
    FileShape file = syntheticGather(shape);
    // With a receiver line, every location keyword gives way to it.
    if (!receiverLine.empty()) {
        auto replace = [&receiverLine](std::vector<std::string> &lines) {
            // Puts the receiver line first and drops every line that contains "_LOCATION",
            // whichever keyword it belongs to. It is applied to the file's strings and to each
            // trace's strings, because a position left in either place could bring back the
            // separate receivers.
            std::vector<std::string> kept{receiverLine};
            for (const std::string &line : lines)
                if (line.find("_LOCATION") == std::string::npos) kept.push_back(line);
            lines = kept;
        };
        replace(file.strings);
        for (TraceShape &trace : file.traces) replace(trace.strings);
    }
    writeBytes(dir.file(name), buildSeg2(file));
    return dir.file(name);
}

GatherShape tracesOf(int traces) {
    GatherShape shape;
    shape.traces = traces;
    return shape;
}

// The figure the library draws for the record with the default limits, the
// picked curve and the headers' geometry: what the command must write.
std::string expectedFigure(const std::string &path, const FigureOptions &options) {
    // Reads the file again instead of taking the generator's data, so both sides of the comparison
    // start from the same bytes. The curve is picked here, unlike in knownCurve, and the source
    // name has no folder; changing any of these inputs breaks the byte comparison with the
    // command's output.
    const Seg2Data record = readSeg2(path);
    const AnalysisParams limits = defaultParams(record.sampleInterval);
    const Analysis analysis = analyse(record, limits);
    const DispersionCurve curve = pickCurve(record, limits);
    return renderFigure(FigureInput{baseName(path), "headers", record, analysis, &curve}, options);
}

// Every option and format gives the figure the library draws with those
// options, options before or after the file arguments: a PNG byte for byte
// (SVG and PDF files carry ids and dates of their own run), SVG and PDF at
// their page size.
TEST(FigureCommand, WritesTheFigureOfItsOptionsAndReportsItsSize) {
    TempDir dir;
    const std::string input = writeGather(dir, "line.sg2", GatherShape{});
    struct Case {
        std::vector<std::string> before, after;  // around "out input"
        std::string name;
        // For PNG cases these options drive the expected image. For SVG and PDF cases only the
        // format in them is used, and the page is checked through the size and contains texts.
        FigureOptions options;
        std::string size;
        std::string start, contains;  // what the file starts with and holds
    };
    // Starts from the default options and lets the case change what its arguments set. A case's
    // arguments and its change must be kept in step by hand.
    auto with = [](FigureFormat format, auto change) {
        FigureOptions options;
        options.format = format;
        change(options);
        return options;
    };
    const auto none = [](FigureOptions &) {};
    const FigureFormat png = FigureFormat::Png;
    const std::string pngStart = "\x89PNG\r\n\x1a\n";
    const Case cases[] = {
        {{}, {}, "f.png", with(png, none), "1600x1000 pixels", pngStart, ""},
        {{},
         {},
         "f.svg",
         with(FigureFormat::Svg, none),
         "576x360 points",
         "<?xml",
         "width=\"576pt\" height=\"360pt\""},
        {{},
         {},
         "f.pdf",
         with(FigureFormat::Pdf, none),
         "576x360 points",
         "%PDF-",
         "/MediaBox [ 0 0 576 360 ]"},
        {{},
         {},
         "F.PDF",
         with(FigureFormat::Pdf, none),
         "576x360 points",
         "%PDF-",
         "/MediaBox [ 0 0 576 360 ]"},
        {{"--size", "1200x750"},
         {},
         "f.Png",
         with(png, [](FigureOptions &o) { o.width = 1200, o.height = 750; }),
         "1200x750 pixels",
         pngStart,
         ""},
        {{},
         {"--size", "320x8000", "--traces"},
         "f.pdf",
         with(FigureFormat::Pdf, [](FigureOptions &o) { o.width = 320, o.height = 8000; }),
         "115.2x2880 points",
         "%PDF-",
         "/MediaBox [ 0 0 115.2 2880 ]"},
        {{"--map", "viridis"},
         {"--contrast", "strong"},
         "f.png",
         with(png,
              [](FigureOptions &o) {
                  o.palette = PaletteType::Viridis;
                  o.contrast = ContrastType::Strong;
              }),
         "1600x1000 pixels",
         pngStart,
         ""},
        {{},
         {"--map", "inferno", "--contrast", "normal"},
         "f.png",
         with(png,
              [](FigureOptions &o) {
                  o.palette = PaletteType::Inferno;
                  o.contrast = ContrastType::Normal;
              }),
         "1600x1000 pixels",
         pngStart,
         ""},
        {{"--map", "grey", "--traces"},
         {},
         "f.png",
         with(png,
              [](FigureOptions &o) {
                  o.palette = PaletteType::Greyscale;
                  o.traces = true;
              }),
         "1600x1000 pixels",
         pngStart,
         ""},
        {{},
         {"--map", "turbo", "--contrast", "enhanced"},
         "f.png",
         with(png, none),
         "1600x1000 pixels",
         pngStart,
         ""},
    };
    // Filled by the case without arguments, which therefore has to stay ahead of the PNG cases
    // that are compared with it. If it came later, they would be compared with an empty string and
    // pass whatever the command wrote.
    std::string plain;  // the default PNG
    for (const Case &c : cases) {
        std::vector<std::string> args{"--figure"};
        args.insert(args.end(), c.before.begin(), c.before.end());
        const std::string out = dir.file(c.name);
        args.push_back(out);
        args.push_back(input);
        args.insert(args.end(), c.after.begin(), c.after.end());
        std::string what;
        for (const std::string &a : args) what += " " + baseName(a);
        SCOPED_TRACE(what);
        const RunResult run = runSorvane(args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out, "Wrote " + out + " (" + c.size + ")\n");
        const std::string bytes = readFile(out);
        EXPECT_EQ(bytes.substr(0, c.start.size()), c.start);
        // An empty text is found in any file, so the PNG cases pass this check without a condition
        // of their own.
        EXPECT_NE(bytes.find(c.contains), std::string::npos) << c.contains;
        if (c.options.format != png) continue;
        // Compared inside EXPECT_TRUE so that a mismatch does not print two whole binary files.
        EXPECT_TRUE(bytes == expectedFigure(input, c.options));
        const Picture picture = decodePng(bytes);
        EXPECT_EQ(picture.width, c.options.width);
        EXPECT_EQ(picture.height, c.options.height);
        if (c.before.empty() && c.after.empty()) {
            plain = bytes;
        } else if (c.options.palette != PaletteType::Turbo || c.options.traces) {
            EXPECT_FALSE(bytes == plain);  // the options show
        }
    }
}

// With SOURCE_DATE_EPOCH a PDF's creation and modification dates are that
// time, and two runs write the same bytes in either vector format; a value
// that is not a count of seconds leaves the PDF with the time of its run.
TEST(FigureCommand, SourceDateEpochMakesVectorFilesRepeatable) {
    TempDir dir;
    const std::string input = writeGather(dir, "line.sg2", GatherShape{});
    struct Case {
        std::string epoch;
        std::string date;  // as cairo writes it; "" for the time of the run
    };
    const Case cases[] = {
        {"1700000000", "20231114221320Z"}, {"0", "19700101000000Z"}, {"17e8", ""}, {"", ""}};
    for (const Case &c : cases) {
        SCOPED_TRACE("SOURCE_DATE_EPOCH=" + c.epoch);
        RunOptions options;
        options.env = {"SOURCE_DATE_EPOCH=" + c.epoch};
        for (const std::string extension : {"pdf", "svg"}) {
            std::string files[2];
            // The two runs write to different names, so the comparison also shows that the output
            // path leaves no mark in the file.
            for (int run = 0; run < 2; ++run) {
                const std::string out = dir.file(std::to_string(run) + "." + extension);
                const RunResult result = runSorvane({"--figure", out, input}, options);
                ASSERT_EQ(result.status, 0) << result.err;
                files[run] = readFile(out);
            }
            // Without a usable value the PDFs carry the time of their run and may differ between
            // two runs, so they are not compared. The SVG files have to be equal in every case,
            // with or without a usable value.
            if (extension == "svg" || !c.date.empty()) {
                EXPECT_TRUE(files[0] == files[1]) << extension;
            }
            if (extension == "svg") continue;
            if (c.date.empty()) {
                // The two forms tell the cases apart. A date from the run has the "D:" prefix and
                // no modification date beside it, while a date from the variable stands without
                // the prefix and appears in both entries.
                EXPECT_NE(files[0].find("/CreationDate (D:"), std::string::npos);
                EXPECT_EQ(files[0].find("/ModDate"), std::string::npos);
            } else {
                EXPECT_NE(files[0].find("/CreationDate (" + c.date + ")"), std::string::npos);
                EXPECT_NE(files[0].find("/ModDate (" + c.date + ")"), std::string::npos);
            }
        }
    }
}

// The title says where the offsets came from; a geometry option replaces
// headers that put every receiver in one place.
TEST(FigureCommand, TitleNamesTheGeometry) {
    REQUIRE_TOOL(pdftotext, "pdftotext");
    TempDir dir;
    // With 24 traces, the last offset is 8 + 23 * 2 = 54 m. The spread option and the positions
    // file below describe the same line, so all three ways must give the same offsets and differ
    // only in the named origin.
    GatherShape shape;
    shape.firstOffset = 8;
    shape.spacing = 2;
    const std::string located = writeGather(dir, "located.sg2", shape);
    // Every receiver stands at 100 in this file, so its headers give no usable line. A title with
    // offsets from 8 to 54 m can then come only from the option.
    const std::string same = writeGather(dir, "same.sg2", shape, "RECEIVER_LOCATION 100");
    std::string rows = "receiver_x\n";
    for (int i = 0; i < 24; ++i) rows += std::to_string(8 + 2 * i) + "\n";
    writeOutputFile(rows, dir.file("x.csv"));
    const std::string out = dir.file("f.pdf");
    struct Case {
        std::vector<std::string> args;
        std::string title;
    } cases[] = {
        {{located}, "located.sg2 \u2013 24 traces, dt = 1 ms, offsets 8\u201354 m (from headers)"},
        {{same, "--spread", "8", "2"},
         "same.sg2 \u2013 24 traces, dt = 1 ms, offsets 8\u201354 m (from --spread 8 2)"},
        {{"--positions", dir.file("x.csv"), same, "--source", "0"},
         "offsets 8\u201354 m (from positions file x.csv, --source 0,0,0)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        std::vector<std::string> args{"--figure", out};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult run = runSorvane(args);
        ASSERT_EQ(run.status, 0) << run.err;
        const RunResult text = runProgram({pdftotext, out, "-"});
        ASSERT_EQ(text.status, 0) << text.err;
        EXPECT_NE(text.out.find(c.title), std::string::npos) << text.out;
    }
}

// One "Error:" line and status 2, or one usage line and status 1, and no
// file: an existing one is kept, none is created. The format and every
// option's value are judged before the record is read, so a missing record
// does not hide them.
TEST(FigureCommand, EveryFailureIsOneLineAndLeavesNoFile) {
    TempDir dir;
    const std::string input = writeGather(dir, "line.sg2", GatherShape{});
    const std::string one = writeGather(dir, "one.sg2", tracesOf(1));
    const std::string same = writeGather(dir, "same.sg2", GatherShape{}, "RECEIVER_LOCATION 100");
    const std::string missing = dir.file("missing.sg2");
    // Each case runs once against a file that exists and once against one that does not. The first
    // shows that a failure does not overwrite, the second that it does not create.
    const std::string kept = dir.file("kept.png"), fresh = dir.file("fresh.svg");
    writeOutputFile("keep", kept);
    const std::string sizeRule = "--size needs WxH in pixels, each side 320 to 8000: ";
    const std::string usage =
        ". Usage: sorvane --figure out.png|svg|pdf file.sg2 [fmin fmax vmin vmax] [options] "
        "(see sorvane --help)\n";
    struct Case {
        std::vector<std::string> args;  // after "--figure"; OUT stands for each output
        int status;
        std::string message;  // the whole line without "Error: " and "\n"
    };
    // Rows with the missing record show that a bad value is reported before the file is opened,
    // and the row with the missing record alone shows the message they would otherwise get. Rows
    // with a real record cover errors in the limits and the geometry, and the rows with status 1
    // cover the shape of the command line.
    const std::vector<Case> cases = {
        {{"OUT", missing, "--size", "10x10"}, 2, sizeRule + "10x10"},
        {{"OUT", missing, "--size", "319x1000"}, 2, sizeRule + "319x1000"},
        {{"OUT", missing, "--size", "1600x8001"}, 2, sizeRule + "1600x8001"},
        {{"OUT", missing, "--size", "1600"}, 2, sizeRule + "1600"},
        {{"OUT", missing, "--size", "1600X1000"}, 2, sizeRule + "1600X1000"},
        {{"OUT", missing, "--size", "1600x"}, 2, sizeRule + "1600x"},
        {{"OUT", missing, "--size", "x1000"}, 2, sizeRule + "x1000"},
        {{"OUT", missing, "--size", "+800x500"}, 2, sizeRule + "+800x500"},
        {{"OUT", missing, "--size", "1e3x500"}, 2, sizeRule + "1e3x500"},
        {{"OUT", missing, "--size", "800x500x2"}, 2, sizeRule + "800x500x2"},
        {{"OUT", missing, "--size", "0000000800x500"}, 2, sizeRule + "0000000800x500"},
        {{"OUT", missing, "--map", "jet"},
         2,
         "Unknown colour map \"jet\": use turbo, viridis, inferno or grey"},
        {{"OUT", missing, "--map", "Turbo"},
         2,
         "Unknown colour map \"Turbo\": use turbo, viridis, inferno or grey"},
        {{"OUT", missing, "--contrast", "high"},
         2,
         "Unknown contrast \"high\": use normal, enhanced or strong"},
        {{"OUT", missing, "--spread", "8", "two"}, 2, "--spread needs two finite numbers: X1 DX"},
        {{"OUT", missing, "--source", "1,x"}, 2, "--source needs X[,Y[,Z]] as finite numbers"},
        {{"OUT", missing}, 2, "Cannot open input file: " + missing},
        {{"OUT", input, "abc", "50", "100", "1000"},
         2,
         "fmin must be a finite number, optionally followed by Hz: \"abc\""},
        {{"OUT", input, "5", "500", "50", "1500"}, 2, "Invalid frequency or velocity limits"},
        {{"OUT", one}, 2, "At least two traces are required"},
        {{"OUT", input, "--spread", "8", "0"}, 2, "--spread DX must not be 0"},
        {{"OUT", same},
         2,
         "Every receiver stands at 100 0 0: give the geometry with --spread X1 DX or --positions FILE"},
        {{"OUT"}, 1, "Wrong number of arguments"},
        {{"OUT", input, "5", "100", "50"}, 1, "Wrong number of arguments"},
        {{"OUT", input, "--size"}, 1, "Option --size needs 1 value"},
        {{"OUT", input, "--map", "grey", "--map", "grey"}, 1, "Option --map given twice"},
        {{"OUT", input, "--traces", "yes"}, 1, "Wrong number of arguments"},
        {{"OUT", input, "--colour", "grey"}, 1, "Unknown option --colour"},
    };
    for (const Case &c : cases)
        for (const std::string &out : {kept, fresh}) {
            std::vector<std::string> args{"--figure"};
            for (const std::string &a : c.args) args.push_back(a == "OUT" ? out : a);
            SCOPED_TRACE(c.message + " -> " + baseName(out));
            const RunResult run = runSorvane(args);
            EXPECT_EQ(run.status, c.status);
            EXPECT_EQ(run.out, "");
            // Status 1 prints the message and the usage without "Error: ", while status 2 prints
            // the prefix and no usage. Comparing the whole text also proves that nothing else was
            // written.
            EXPECT_EQ(run.err, c.status == 1 ? c.message + usage : "Error: " + c.message + "\n");
            // Both files are checked in every pass, not just the one that was named as output.
            EXPECT_EQ(readFile(kept), "keep");
            EXPECT_FALSE(fileExists(fresh));
        }

    // The extension first of all, whatever else is wrong.
    for (const std::string &out :
         {dir.file("f.jpg"), dir.file("f"), dir.file("f.PNGX"), dir.file("f.png.bak"), dir.file("f.")}) {
        SCOPED_TRACE(out);
        // Every argument here is wrong, so the message shows which check comes first.
        const RunResult run = runSorvane({"--figure", out, missing, "--size", "1x1", "--map", "jet"});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, "Error: Figure file name must end in .png, .svg or .pdf: " + out + "\n");
        EXPECT_FALSE(fileExists(out));
    }

    // Everything but the folder is valid, so the run gets as far as creating the output and fails
    // there.
    const std::string nowhere = dir.file("no such folder/f.png");
    const RunResult folder = runSorvane({"--figure", nowhere, input});
    EXPECT_EQ(folder.status, 2);
    EXPECT_EQ(folder.err, "Error: Cannot create " + nowhere + "\n");
    struct stat info;
    // Every write to this device fails as if the disk were full, which reaches the error after the
    // output has been opened. Systems without it skip the rest, after all the checks above have
    // run.
    if (stat("/dev/full", &info) != 0 || !S_ISCHR(info.st_mode)) GTEST_SKIP() << "no /dev/full";
    // The device keeps no extension; a link with one leads to it.
    const std::string full = dir.file("full.png");
    ASSERT_EQ(symlink("/dev/full", full.c_str()), 0);
    const RunResult run = runSorvane({"--figure", full, input});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "Error: Cannot write " + full + "\n");
    // After the failed write the device must still be a character device. This would catch a
    // clean-up that followed the link and removed or replaced its target.
    ASSERT_EQ(stat("/dev/full", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
}

}  // namespace
