// report.html in a real browser: headless Chromium opens the page from the
// file system, runs its script to the end without a console message, sorts
// the table on a click, and draws the verdict colours and the linked
// figures (checked on a few colours of its screenshot); and the pages that
// real --line and --report runs write, with every figure they link.
#include <cairo.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "line/line.h"
#include "support.h"

using namespace sorvane;

namespace {

struct Rgb {
    int r, g, b;
};

// The report's verdict colours and the stand-in figures' colours.
const Rgb goodColour{0x1e, 0x7b, 0x34}, checkColour{0xf2, 0xc2, 0x00}, badColour{0xc0, 0x28, 0x2d};
const Rgb firstFigure{0x20, 0x40, 0xc0}, secondFigure{0x90, 0x20, 0xa0};

std::string chromium() {
    for (const char *path : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
        if (access(path, X_OK) == 0) return path;
    return "";
}

// A stand-in for a record's figure: one colour the screenshot is searched
// for, with a white frame so that it reads as a picture.
void writeFigure(const std::string &path, Rgb colour) {
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 400, 300);
    cairo_t *cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, colour.r / 255.0, colour.g / 255.0, colour.b / 255.0);
    cairo_rectangle(cr, 20, 20, 360, 260);
    cairo_fill(cr);
    cairo_destroy(cr);
    const cairo_status_t status = cairo_surface_write_to_png(surface, path.c_str());
    cairo_surface_destroy(surface);
    ASSERT_EQ(status, CAIRO_STATUS_SUCCESS) << path;
}

// Pixels of the PNG within 3 levels of the colour on every channel.
long countColour(const std::string &png, Rgb colour) {
    cairo_surface_t *surface = cairo_image_surface_create_from_png(png.c_str());
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return -1;
    }
    cairo_surface_flush(surface);
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char *data = cairo_image_surface_get_data(surface);
    long count = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint32_t p;
            std::memcpy(&p, data + y * stride + 4 * x, 4);
            const int r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
            if (std::abs(r - colour.r) <= 3 && std::abs(g - colour.g) <= 3 &&
                std::abs(b - colour.b) <= 3)
                ++count;
        }
    cairo_surface_destroy(surface);
    return count;
}

CurvePoint point(double f, double scale, bool flagged) {
    CurvePoint p;
    p.frequency = f;
    p.velocity = scale * sampleVelocity(f);
    p.wavelength = p.velocity / f;
    p.coherence = 0.9;
    p.flags.edge = flagged;
    return p;
}

RecordResult record(const std::string &file, Verdict verdict, const std::string &figure, double scale) {
    RecordResult r;
    r.file = file;
    r.ok = true;
    r.traces = 24;
    r.samples = 1000;
    r.interval = 0.001;
    r.traceQc.resize(24);
    r.verdict = verdict;
    for (double f = 5; f <= 60; f += 0.5)
        r.curve.push_back(point(f, scale, f > 50 || (f > 20 && f < 22)));
    r.figureFile = figure;
    r.curveFile = file + ".curve.csv";
    r.imageFile = file + ".ppm";
    return r;
}

// A line of four: two good records (their figures under awkward names), a
// record to check and one that could not be read.
std::vector<RecordResult> sampleLine() {
    RecordResult check = record("shot_02.sg2", Verdict::Check, "", 1.0);
    check.traceQc[3].dead = true;
    for (std::size_t t : {0, 1, 2}) check.traceQc[t].clipped = true;
    check.shotQc.geometry = true;
    RecordResult failed;
    failed.file = "shot_03.sg2";
    failed.message = "Unsupported SEG-2 sample format 3";
    return {record("shot_01.sg2", Verdict::Good, "shot 01 #1.png", 1.0), check, failed,
            record("shot_04.sg2", Verdict::Good, "shot_04%.png", 1.15)};
}

RunResult runChromium(const std::string &page, const std::vector<std::string> &extra) {
    TempDir profile;
    std::vector<std::string> argv = {chromium(),
                                     "--headless",
                                     "--no-sandbox",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--hide-scrollbars",
                                     "--force-device-scale-factor=1",
                                     "--user-data-dir=" + profile.path};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back("file://" + page);
    RunOptions options;
    options.timeoutSeconds = 90;
    return runProgram(argv, options);
}

class ReportInBrowser : public testing::Test {
  protected:
    void SetUp() override {
        if (chromium().empty()) GTEST_SKIP() << "chromium not installed (Debian package chromium)";
        writeFigure(dir.file("shot 01 #1.png"), firstFigure);
        writeFigure(dir.file("shot_04%.png"), secondFigure);
        page = dir.file("report.html");
        std::ofstream(page) << reportHtml(sampleLine(), "Line 7, 16 December");
    }
    TempDir dir;
    std::string page;
};

}  // namespace

TEST(ReportHtml, NamesAreEscapedAndLinksEncoded) {
    RecordResult r = record("a<b>&\"c\".sg2", Verdict::Good, "it's 100% #1.png", 1.0);
    const std::string html = reportHtml({r}, "Line <7>");
    EXPECT_NE(html.find("<td>a&lt;b&gt;&amp;&quot;c&quot;.sg2</td>"), std::string::npos);
    EXPECT_NE(html.find("<title>Line &lt;7&gt;</title>"), std::string::npos);
    EXPECT_NE(html.find("src=\"it%27s%20100%25%20%231.png\""), std::string::npos);
    EXPECT_EQ(html.find("a<b>"), std::string::npos);
    // Nothing is fetched from elsewhere: no absolute URL in the page.
    EXPECT_EQ(html.find("http:"), html.find("http://www.w3.org/2000/svg"));
    EXPECT_EQ(html.find("https:"), std::string::npos);

    const std::string empty = reportHtml({}, "Empty line");
    EXPECT_NE(empty.find("No good record with usable curve points."), std::string::npos);
    EXPECT_NE(empty.find("0 records: 0 good, 0 check, 0 bad."), std::string::npos);
}

// The Vs section's columns stand at the spreads' midpoints when those are
// known and distinct, and otherwise in run order, as its axis says.
TEST(ReportHtml, InversionsStandByMidpointOrInRunOrder) {
    const auto inverted = [](const char *name, double x) {
        LineInversion i;
        i.name = name;
        i.position_m = x;
        i.profile.depth_m = {0.0, 5.0};
        i.profile.p05 = i.profile.p16 = i.profile.p50 = i.profile.p84 = i.profile.p95 = {150.0, 250.0};
        i.vs30Median = i.vs30P05 = i.vs30P95 = 220.0;
        i.siteClass = "D";
        i.investigationDepth_m = 12.0;
        return i;
    };
    const double unknown = std::nan("");
    struct Case {
        double a, b, c;  // midpoints of the spreads A, B and C, in run order
        const char *order, *axis;
    };
    const Case cases[] = {
        {30.0, 10.0, 20.0, "BCA", "Spread midpoint x (m)"},
        {30.0, 10.0, 30.0, "ABC", "Spread (in run order)"},
        {30.0, unknown, 20.0, "ABC", "Spread (in run order)"},
    };
    for (const Case &c : cases) {
        const std::vector<LineInversion> inversions = {inverted("A", c.a), inverted("B", c.b),
                                                       inverted("C", c.c)};
        const std::string html = reportHtml(sampleLine(), "Line 7", {}, &inversions);
        const std::string table = html.substr(html.find("<table id=\"inversions\">"));
        std::string order;
        for (std::size_t at = 0; (at = table.find("<tr><td>", at)) != std::string::npos; at += 8)
            order += table[at + 8];
        EXPECT_EQ(order, c.order) << c.axis;
        EXPECT_NE(html.find(std::string(">") + c.axis + "</text>"), std::string::npos) << c.order;
    }
}

TEST(ReportHtml, SaysWhatItWasRunWithWhyEachVerdictAndWhatTheFlagsMean) {
    std::vector<RecordResult> line = sampleLine();
    line[0].file = "/data/line 7/shot_01.sg2";
    line[1].file = "/data/line 7/day2/shot_02.sg2";
    line[1].reason = "trusted curve points cover 90 % of the resolved 6-40 Hz; 4 of 24 traces flagged";
    line[2].file = "/data/line 7/shot_03.sg2";
    line[3].file = "/data/line 7/shot_04.sg2";
    LineRun run;
    run.program = "Sorvane 1.01";
    run.date = "2026-12-17T02:30:00Z";
    run.limits = "5 60 50 1000";
    run.geometry = "--spread 5 1";
    run.warnings = {"The folders differ in limits: x (default), y (5 60 50 1000)"};
    const std::string html = reportHtml(line, "Line 7", run);

    for (const char *text :
         {"<td>shot_01.sg2</td>", "<td>day2/shot_02.sg2</td>", "<td>shot_03.sg2</td>",
          "Run 2026-12-17T02:30:00Z by Sorvane 1.01; limits 5 60 50 1000; geometry --spread 5 1.",
          "<li>Warning: The folders differ in limits: x (default), y (5 60 50 1000)</li>",
          "<td class=\"reason\">trusted curve points cover 90 % of the resolved 6-40 Hz; 4 of 24 "
          "traces flagged</td>",
          "href=\"shot_04.sg2.curve.csv\">curve</a>"})
        EXPECT_NE(html.find(text), std::string::npos) << text;
    EXPECT_EQ(html.find("/data/line 7"), std::string::npos);
    // Browsers cannot show a PPM: the image is not linked.
    EXPECT_EQ(html.find(".ppm"), std::string::npos);
    // Every flag of every table is explained, with its meaning (none holds a
    // character that the page escapes).
    auto explained = [&](const char *name, const char *meaning) {
        EXPECT_NE(html.find(std::string("<li><code>") + name + "</code>: " + meaning + "</li>"),
                  std::string::npos)
            << name;
    };
    for (const auto &flag : traceFlagTable) explained(flag.name, flag.meaning);
    for (const auto &flag : shotFlagTable) explained(flag.name, flag.meaning);
    for (const auto &flag : curveFlagTable) explained(flag.name, flag.meaning);
    // Without a run: said to be unknown, and no warnings list.
    const std::string bare = reportHtml(line, "Line 7");
    EXPECT_NE(bare.find("Run unknown by unknown; limits unknown; geometry unknown."), std::string::npos);
    EXPECT_EQ(bare.find("Warning"), std::string::npos);
}

TEST_F(ReportInBrowser, ScriptRunsAndSortsTheTable) {
    // The same page with one more script that clicks the verdict heading:
    // good records first, then check, then bad.
    std::string html = readFile(page);
    html.insert(html.rfind("</body>"),
                "<script>document.getElementById('records').tHead.rows[0].cells[2].click();</script>\n");
    const std::string sorted = dir.file("sorted.html");
    std::ofstream(sorted) << html;

    const RunResult result = runChromium(sorted, {"--dump-dom"});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string &dom = result.out;
    EXPECT_NE(dom.find("data-ready=\"yes\""), std::string::npos) << "the page's script did not finish";
    EXPECT_NE(dom.find("aria-sort=\"ascending\""), std::string::npos);
    const std::size_t first = dom.find(">shot_01.sg2<"), fourth = dom.find(">shot_04.sg2<"),
                      second = dom.find(">shot_02.sg2<"), third = dom.find(">shot_03.sg2<");
    ASSERT_NE(third, std::string::npos);
    EXPECT_LT(first, fourth);
    EXPECT_LT(fourth, second);
    EXPECT_LT(second, third);
}

TEST_F(ReportInBrowser, ShowsTableColoursAndFiguresWithoutConsoleMessages) {
    const std::string shot = dir.file("screenshot.png");
    const RunResult result = runChromium(
        page, {"--enable-logging=stderr", "--v=0", "--window-size=1100,1180", "--screenshot=" + shot});
    ASSERT_EQ(result.status, 0) << result.err;
    // Every console message (an error, a refused resource) is logged with
    // the tag CONSOLE; the page logs nothing of its own.
    EXPECT_EQ(result.err.find("CONSOLE"), std::string::npos) << result.err;

    // A verdict cell is about 60 x 40 pixels, a thumbnail 200 x 150.
    EXPECT_GT(countColour(shot, goodColour), 2 * 1000);
    EXPECT_GT(countColour(shot, checkColour), 1000);
    EXPECT_GT(countColour(shot, badColour), 1000);
    EXPECT_GT(countColour(shot, firstFigure), 20000) << "the figure named 'shot 01 #1.png' is missing";
    EXPECT_GT(countColour(shot, secondFigure), 20000) << "the figure named 'shot_04%.png' is missing";
}

// --- the report of a real line run

namespace {

// A generated record whose amplitude falls with offset (a clean record
// passes every check), its phase velocity scale times the generator's.
FileShape fieldRecord(unsigned seed, double scale) {
    GatherShape shape;
    shape.seed = seed;
    shape.samePeak = false;
    WaveMode mode;
    for (double f = 1.0; f <= 100.0; f += 1.0) {
        mode.frequencies.push_back(f);
        mode.velocities.push_back(scale * sampleVelocity(f));
    }
    shape.modes = {mode};
    return syntheticGather(shape);
}

// "drawn failed": the page's images the browser drew and those it could not
// load, counted once the page has loaded, from a copy beside the page.
std::string imagesOf(const std::string &page) {
    std::string html = readFile(page);
    html.insert(html.rfind("</body>"),
                "<script>window.addEventListener('load', function () {\n"
                "  var drawn = 0, failed = 0;\n"
                "  for (var i = 0; i < document.images.length; ++i)\n"
                "    if (document.images[i].naturalWidth > 0) ++drawn; else ++failed;\n"
                "  document.body.setAttribute('data-images', drawn + ' ' + failed);\n"
                "});</script>\n");
    const std::string copy = page.substr(0, page.rfind('/')) + "/images.html";
    writeBytes(copy, Bytes(html.begin(), html.end()));
    const RunResult result = runChromium(copy, {"--dump-dom"});
    const std::size_t at = result.out.find("data-images=\"");
    return at == std::string::npos ? "no count: " + result.err
                                   : result.out.substr(at + 13, result.out.find('"', at + 13) - at - 13);
}

}  // namespace

// Five records of a line: a change of ground along it, a reversed channel
// and a record that cannot be read; then a second run and the merge of both.
TEST(ReportOfALineRun, FiguresOfTheRunAndOfTheMergeAppear) {
    if (chromium().empty()) GTEST_SKIP() << "chromium not installed (Debian package chromium)";
    TempDir dir;
    mkdir(dir.file("day1").c_str(), 0755);
    mkdir(dir.file("day2").c_str(), 0755);
    for (unsigned k = 1; k <= 5; ++k) {
        FileShape record = fieldRecord(k, 0.9 + 0.05 * k);
        if (k == 3)
            for (double &s : record.traces[6].samples) s = -s;
        const std::string name = "day1/shot_0" + std::to_string(k) + ".sg2";
        writeBytes(dir.file(name),
                   k == 4 ? Bytes{'n', 'o', 't', ' ', 'S', 'E', 'G', '-', '2'} : buildSeg2(record));
    }
    writeBytes(dir.file("day2/shot_06.sg2"), buildSeg2(fieldRecord(6, 1.2)));
    writeBytes(dir.file("day2/shot_07.sg2"), buildSeg2(fieldRecord(7, 1.25)));
    RunOptions here;
    here.directory = dir.path;
    ASSERT_EQ(runSorvane({"--line", "day1-qc", "day1"}, here).status, 3);
    ASSERT_EQ(runSorvane({"--line", "day2-qc", "day2"}, here).status, 0);
    ASSERT_EQ(runSorvane({"--report", "line-qc", "day1-qc", "day2-qc"}, here).status, 0);
    const std::string summary = readFile(dir.file("day1-qc/summary.csv"));
    EXPECT_NE(summary.find("\nday1/shot_03.sg2,ok,,24,1000,0.001,check,7:reversed,,"), std::string::npos)
        << summary;

    // The records' figures and the composite of each folder's spread.
    EXPECT_EQ(imagesOf(dir.file("day1-qc/report.html")), "5 0");
    EXPECT_EQ(imagesOf(dir.file("line-qc/report.html")), "8 0");

    const std::string shot = dir.file("screenshot.png");
    const RunResult result = runChromium(
        dir.file("day1-qc/report.html"),
        {"--enable-logging=stderr", "--v=0", "--window-size=1100,1420", "--screenshot=" + shot});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err.find("CONSOLE"), std::string::npos) << result.err;
    EXPECT_GT(countColour(shot, goodColour), 2 * 1000);
    EXPECT_GT(countColour(shot, checkColour), 1000);
    EXPECT_GT(countColour(shot, badColour), 1000);

    // Kept when asked for: the README's picture (docs/report.png).
    if (const char *keep = std::getenv("SORVANE_KEEP_REPORT_SCREENSHOT")) {
        const std::string bytes = readFile(shot);
        writeBytes(keep, Bytes(bytes.begin(), bytes.end()));
    }
}

// A merge that would write over one of its own inputs, or count a folder's
// records twice, is refused before anything is written; a second run into a
// folder another run holds stops at once, and the folder is free again once
// that run has ended, however it ended.
TEST(ReportOfALineRun, MergesThatWouldCorruptAreRefused) {
    TempDir dir;
    mkdir(dir.file("day").c_str(), 0755);
    writeBytes(dir.file("day/shot_01.sg2"), buildSeg2(fieldRecord(1, 1.0)));
    RunOptions here;
    here.directory = dir.path;
    ASSERT_EQ(runSorvane({"--line", "a", "day"}, here).status, 0);
    ASSERT_EQ(runSorvane({"--line", "b", "day"}, here).status, 0);
    const std::string summary = readFile(dir.file("a/summary.csv"));
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"--report", "a", "a", "b"}, "The output folder is also an input: a"},
        {{"--report", "c", "a", "b", "a"}, "Folder given twice: a"},
        {{"--report", "c", "a", "./b/", "b"}, "Folder given twice: b"},
        {{"--report", "./a/", "b", "a"}, "The output folder is also an input: a"},
    };
    for (const Case &c : cases) {
        const RunResult run = runSorvane(c.args, here);
        EXPECT_EQ(run.status, 2) << c.args[1];
        EXPECT_EQ(run.out, "") << c.args[1];
        EXPECT_EQ(run.err, "Error: " + c.message + "\n") << c.args[1];
    }
    EXPECT_EQ(readFile(dir.file("a/summary.csv")), summary);
    EXPECT_FALSE(fileExists(dir.file("c")));

    // Another run holding the folder: flock is what the runs take.
    const int fd = open(dir.file("a").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    for (const std::vector<std::string> &args : {std::vector<std::string>{"--line", "a", "day"},
                                                 std::vector<std::string>{"--report", "a", "b"}}) {
        const RunResult run = runSorvane(args, here);
        EXPECT_EQ(run.status, 2) << args[0];
        EXPECT_EQ(run.err, "Error: Another run is writing to a\n") << args[0];
    }
    EXPECT_EQ(readFile(dir.file("a/summary.csv")), summary);
    close(fd);
    EXPECT_EQ(runSorvane({"--line", "a", "day"}, here).status, 0);
}

// A folder holding files of two runs (one stopped between its renames) is
// found out by run.csv, which is renamed last and names the other two; a
// run.csv of an older version, without the digests, still merges.
TEST(ReportOfALineRun, FilesOfTwoRunsInOneFolderAreRefused) {
    TempDir dir;
    mkdir(dir.file("day").c_str(), 0755);
    writeBytes(dir.file("day/shot_01.sg2"), buildSeg2(fieldRecord(1, 1.0)));
    writeBytes(dir.file("day/shot_02.sg2"), buildSeg2(fieldRecord(2, 1.0)));
    RunOptions here;
    here.directory = dir.path;
    ASSERT_EQ(runSorvane({"--line", "one", "day/shot_01.sg2"}, here).status, 0);
    ASSERT_EQ(runSorvane({"--line", "both", "day"}, here).status, 0);
    const std::string run = readFile(dir.file("both/run.csv"));
    ASSERT_NE(run.find("\nsummary_digest,"), std::string::npos);
    const std::string refused =
        "Error: mixed holds files of two runs: its summary.csv and curves.csv are not the ones its "
        "run.csv names\n";
    struct Case {
        const char *name;
        const char *summary, *curves, *runFile;  // the folder each comes from
        std::string err;
    };
    const Case cases[] = {
        {"one run", "both", "both", "both", ""},
        {"summary.csv of another run", "one", "both", "both", refused},
        {"curves.csv of another run", "both", "one", "both", refused},
        {"run.csv of another run", "both", "both", "one", refused},
        {"run.csv of an older version", "both", "both", "old", ""},
    };
    auto put = [](const std::string &path, const std::string &text) {
        std::ofstream(path, std::ios::binary) << text;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string mixed = dir.file("mixed");
        mkdir(mixed.c_str(), 0755);
        put(mixed + "/summary.csv", readFile(dir.file(std::string(c.summary) + "/summary.csv")));
        put(mixed + "/curves.csv", readFile(dir.file(std::string(c.curves) + "/curves.csv")));
        const std::string runText = std::string(c.runFile) == "old"
                                        ? run.substr(0, run.find("summary_digest,"))
                                        : readFile(dir.file(std::string(c.runFile) + "/run.csv"));
        put(mixed + "/run.csv", runText);
        const RunResult result = runSorvane({"--report", "merged", "mixed"}, here);
        EXPECT_EQ(result.status, c.err.empty() ? 0 : 2);
        EXPECT_EQ(result.err, c.err);
    }
}
