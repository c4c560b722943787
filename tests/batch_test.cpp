// The --pgm, --ppm and --curve flows, run as the built program on generated
// records.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "analysis/analysis.h"
#include "render/render.h"
#include "support.h"

using namespace sorvane;

namespace {

std::string writeGather(const TempDir &dir, const std::string &name, GatherShape shape) {
    const std::string path = dir.file(name);
    writeBytes(path, buildSeg2(syntheticGather(shape)));
    return path;
}

GatherShape gather(int traces, int samples = 1000, double interval = 0.001) {
    GatherShape shape;
    shape.traces = traces;
    shape.samples = samples;
    shape.interval = interval;
    return shape;
}

// The image the library computes for the same record and limits.
std::string expectedImage(const std::string &input, const AnalysisParams &limits, bool colour) {
    const Dispersion d = analyse(readSeg2(input), limits).dispersion;
    return colour ? encodePpm(d, PaletteType::Turbo, ContrastType::Enhanced) : encodePgm(d);
}

void expectFailure(const RunResult &run, const std::string &message) {
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Error: " + message + "\n");
}

}  // namespace

TEST(Batch, GreyscaleAndColourImagesWithReportLines) {
    TempDir dir;
    const std::string input = writeGather(dir, "line.sg2", gather(24));
    const std::string pgm = dir.file("out.pgm"), ppm = dir.file("colour image");

    RunResult run = runSorvane({"--pgm", pgm, input});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "Wrote " + pgm + " using grid 110x130, decimation 2x\n");
    const std::string grey = readFile(pgm);
    EXPECT_EQ(grey.size(), 15u + 110 * 130);
    EXPECT_EQ(grey, expectedImage(input, AnalysisParams{5, 100, 50, 1500}, false));

    run = runSorvane({"--ppm", ppm, input});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "Wrote " + ppm + " using Turbo/Enhanced display, grid 110x130, decimation 2x\n");
    const std::string colour = readFile(ppm);
    EXPECT_EQ(colour.size(), 15u + 3 * 110 * 130);
    EXPECT_EQ(colour, expectedImage(input, AnalysisParams{5, 100, 50, 1500}, true));
}

TEST(Batch, GridFollowsTheTraceCount) {
    struct Case {
        int traces;
        std::string grid, header;
        std::size_t pixels;
    };
    TempDir dir;
    for (const Case &c : {Case{30, "88x104", "P5\n88 104\n255\n", 88 * 104},
                          {60, "76x92", "P5\n76 92\n255\n", 76 * 92}}) {
        const std::string input = writeGather(dir, "line.sg2", gather(c.traces, 200));
        const std::string out = dir.file("out.pgm");
        const RunResult run = runSorvane({"--pgm", out, input});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, "Wrote " + out + " using grid " + c.grid + ", decimation 2x\n");
        const std::string image = readFile(out);
        EXPECT_EQ(image.substr(0, c.header.size()), c.header);
        EXPECT_EQ(image.size(), c.header.size() + c.pixels);
    }
}

// fmax 50 Hz at 1 ms gives q = 1000 / 250 = 4.
TEST(Batch, GivenLimitsReplaceTheDefaults) {
    TempDir dir;
    const std::string input = writeGather(dir, "line.sg2", gather(24));
    const std::string expected = expectedImage(input, AnalysisParams{10, 50, 100, 1000}, false);
    for (const std::vector<std::string> &limits :
         {std::vector<std::string>{"10", "50", "100", "1000"}, {"10Hz", "50 Hz", " 100", "1e3m/s"}}) {
        const std::string out = dir.file("out.pgm");
        std::vector<std::string> args{"--pgm", out, input};
        args.insert(args.end(), limits.begin(), limits.end());
        const RunResult run = runSorvane(args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "Wrote " + out + " using grid 110x130, decimation 4x\n");
        EXPECT_EQ(readFile(out), expected) << limits[0];
    }
}

// Every failure before the write leaves an existing output untouched and
// creates none; the three flows share the limits and their messages, except
// where --curve reads a limit in full (strict) and --pgm reads its leading
// number.
TEST(Batch, FailuresBeforeTheWrite) {
    TempDir dir;
    const std::string input = writeGather(dir, "line.sg2", gather(24));
    const std::string slow = writeGather(dir, "slow.sg2", gather(24, 100, 0.1));
    const std::string tiny = writeGather(dir, "tiny.sg2", gather(4, 7));
    const std::string missing = dir.file("missing.sg2");
    struct Case {
        std::string input;
        std::vector<std::string> limits;
        std::string message;
        std::string strict;  // --curve's message, when it differs
    };
    const std::string stod = "stod", invalid = "Invalid frequency or velocity limits";
    const std::string fmin = "fmin must be a finite number, optionally followed by Hz: ";
    const std::string fmax = "fmax must be a finite number, optionally followed by Hz: ";
    const std::string vmin = "vmin must be a finite number, optionally followed by m/s: ";
    const std::string vmax = "vmax must be a finite number, optionally followed by m/s: ";
    const Case cases[] = {
        {missing, {}, "Cannot open input file: " + missing, ""},
        {input, {"abc", "50", "100", "1000"}, stod, fmin + "\"abc\""},
        {input, {"0", "50", "100", "abc"}, stod, vmax + "\"abc\""},  // converted before any test
        {input, {"10", "1e999", "100", "1000"}, stod, fmax + "\"1e999\""},
        {input, {"10", "50", "1e-400", "1000"}, stod, vmin + "\"1e-400\""},
        {input, {"10", "50", "100", ""}, stod, vmax + "\"\""},
        {input, {"5", "500", "50", "1500"}, invalid, ""},  // the Nyquist frequency
        {input, {"50", "50", "50", "1500"}, invalid, ""},
        {input, {"5", "100", "0", "1500"}, invalid, ""},
        {input, {"5", "100", "300", "300"}, invalid, ""},
        {input, {"5", "nan", "50", "1500"}, invalid, fmax + "\"nan\""},
        {input, {"-5", "100", "50", "1500"}, invalid, ""},
        {slow, {}, invalid, ""},  // 0.45 / 0.1 s is below 5 Hz
        {tiny, {}, "Too few samples per trace", ""},
    };
    const std::string kept = dir.file("kept.pgm"), fresh = dir.file("fresh.ppm");
    const std::string keptCurve = dir.file("kept.csv"), freshCurve = dir.file("fresh.csv");
    writeBytes(kept, Bytes{'k', 'e', 'e', 'p'});
    writeBytes(keptCurve, Bytes{'k', 'e', 'e', 'p'});
    const std::pair<const char *, std::string> runs[] = {
        {"--pgm", kept}, {"--ppm", fresh}, {"--curve", keptCurve}, {"--curve", freshCurve}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message + (c.limits.empty() ? "" : " " + c.limits[0] + " " + c.limits[1]));
        for (const auto &run : runs) {
            std::vector<std::string> args{run.first, run.second, c.input};
            args.insert(args.end(), c.limits.begin(), c.limits.end());
            const bool strict = std::string(run.first) == "--curve" && !c.strict.empty();
            expectFailure(runSorvane(args), strict ? c.strict : c.message);
        }
        EXPECT_EQ(readFile(kept), "keep");
        EXPECT_EQ(readFile(keptCurve), "keep");
        EXPECT_FALSE(fileExists(fresh));
        EXPECT_FALSE(fileExists(freshCurve));
    }
}

// --curve, --figure and --line take a limit only as a whole number with at
// most its own unit; --pgm keeps reading the leading number of any text.
TEST(Batch, LimitsAreNumbersInFullWithTheirUnit) {
    TempDir dir;
    const std::string input = writeGather(dir, "line.sg2", gather(24));
    const std::string plain = dir.file("plain.csv");
    ASSERT_EQ(runSorvane({"--curve", plain, input, "10", "50", "100", "1000"}).status, 0);
    const std::string expected = readFile(plain);
    for (const std::vector<std::string> &limits :
         std::vector<std::vector<std::string>>{{"10Hz", "50hz", "100m/s", "1000M/S"},
                                               {"+10", "5e1HZ", "100.", "1.0e3m/s"},
                                               {"1e1", "50.0", ".1e3", "1000"}}) {
        const std::string out = dir.file("given.csv");
        std::vector<std::string> args{"--curve", out, input};
        args.insert(args.end(), limits.begin(), limits.end());
        const RunResult run = runSorvane(args);
        EXPECT_EQ(run.status, 0) << limits[0] << " " << run.err;
        EXPECT_EQ(readFile(out), expected) << limits[0];
    }
    EXPECT_EQ(runSorvane({"--pgm", dir.file("o.pgm"), input, "10abc", "50 Hz", "100x", "1000"}).status,
              0);

    const std::string fmin = "fmin must be a finite number, optionally followed by Hz: ";
    const std::string vmin = "vmin must be a finite number, optionally followed by m/s: ";
    const std::pair<std::string, std::string> refused[] = {
        {"1OO", fmin + "\"1OO\""},   {"10abc", fmin + "\"10abc\""}, {"inf", fmin + "\"inf\""},
        {"-inf", fmin + "\"-inf\""}, {" 10", fmin + "\" 10\""},     {"10 ", fmin + "\"10 \""},
        {"0x10", fmin + "\"0x10\""}, {"10m/s", fmin + "\"10m/s\""}, {"10Hzz", fmin + "\"10Hzz\""},
        {"1e", fmin + "\"1e\""},     {".", fmin + "\".\""},
    };
    const std::string out = dir.file("out.png");
    for (const auto &[text, message] : refused) {
        SCOPED_TRACE(text);
        expectFailure(runSorvane({"--curve", out, input, text, "50", "100", "1000"}), message);
        expectFailure(runSorvane({"--figure", out, input, text, "50", "100", "1000"}), message);
        expectFailure(
            runSorvane({"--line", dir.file("line"), input, "--limits", text, "50", "100", "1000"}),
            message);
    }
    expectFailure(runSorvane({"--curve", out, input, "10", "50", "100Hz", "1000"}), vmin + "\"100Hz\"");
    EXPECT_FALSE(fileExists(out));
    EXPECT_FALSE(fileExists(dir.file("line")));
}

// No mode writes over a SEG-2 record or over its own input, however the path
// is spelled; an older output of any other kind is replaced.
TEST(Batch, OutputNeverReplacesARecord) {
    TempDir dir;
    // Named .png, so that --figure's extension check lets them through.
    const std::string input = writeGather(dir, "shot01.png", gather(24, 300));
    const std::string other = writeGather(dir, "shot02.png", gather(24, 300));
    const std::string torn = dir.file("torn.png");  // a record cut after its identifier
    writeBytes(torn, Bytes{0x55, 0x3a});
    const std::string link = dir.file("link.png");
    ASSERT_EQ(symlink(input.c_str(), link.c_str()), 0);
    mkdir(dir.file("sub").c_str(), 0755);
    const std::string respelt = dir.file("sub/../shot01.png");
    const std::string old = dir.file("old.png");
    const std::string inputBytes = readFile(input), otherBytes = readFile(other);
    const std::string isRecord = " is a SEG-2 record: give the output file first";
    const std::string isInput = " is the input record: name another output file";
    const std::pair<std::string, std::string> cases[] = {
        {other, other + isRecord}, {torn, torn + isRecord},      {input, input + isInput},
        {link, link + isInput},    {respelt, respelt + isInput},
    };
    for (const char *mode : {"--pgm", "--ppm", "--curve", "--figure"}) {
        SCOPED_TRACE(mode);
        for (const auto &[output, message] : cases) {
            expectFailure(runSorvane({mode, output, input}), message);
            EXPECT_EQ(readFile(input), inputBytes);
            EXPECT_EQ(readFile(other), otherBytes);
            EXPECT_EQ(readFile(torn), "\x55\x3a");
        }
        // An older output is replaced, even one that starts like a record
        // written big-endian.
        writeBytes(old, Bytes{0x3a, 0x55, 'o', 'l', 'd'});
        const RunResult run = runSorvane({mode, old, input});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(readFile(old), "\x3a\x55old");
    }
}

TEST(Batch, UnwritableOutput) {
    TempDir dir;
    const std::string input = writeGather(dir, "line.sg2", gather(24, 300));
    for (const char *mode : {"--pgm", "--curve"}) {
        const std::string out = dir.file("no such folder/out");
        expectFailure(runSorvane({mode, out, input}), "Cannot create " + out);
        EXPECT_FALSE(fileExists(out));
    }

    struct stat info;
    if (stat("/dev/full", &info) != 0 || !S_ISCHR(info.st_mode)) GTEST_SKIP() << "no /dev/full";
    for (const char *mode : {"--ppm", "--curve"}) {
        expectFailure(runSorvane({mode, "/dev/full", input}), "Cannot write /dev/full");
        ASSERT_EQ(stat("/dev/full", &info), 0);
        EXPECT_TRUE(S_ISCHR(info.st_mode));
    }
}

TEST(Batch, OneTraceRecordGivesWhiteImage) {
    TempDir dir;
    const std::string input = writeGather(dir, "one.sg2", gather(1));
    const std::string out = dir.file("out.pgm");
    const RunResult run = runSorvane({"--pgm", out, input});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "Wrote " + out + " using grid 110x130, decimation 2x\n");
    EXPECT_EQ(readFile(out), "P5\n110 130\n255\n" + std::string(110 * 130, '\xff'));
}

// --- the dispersion curve

// The file holds what the library picks, under a comment line and the
// column header; the report counts the points and the unflagged ones and
// gives the span of the unflagged ones, or says there is none.
TEST(Curve, CsvFileAndReportLine) {
    TempDir dir;
    GatherShape coarse = gather(24);
    coarse.spacing = 4;  // alias ghosts in the window above about 18 Hz
    const std::string input = writeGather(dir, "line,1.sg2", coarse);
    struct Case {
        std::vector<std::string> limits;
        AnalysisParams expected;
        std::string commentLimits;
        std::string report;  // after "Wrote <file>: "; empty: the span of the unflagged points
    } cases[] = {
        {{}, {5, 100, 50, 1500}, "5-100 Hz, 50-1500 m/s", ""},
        {{"7.25", "60Hz", "80", "1e3"}, {7.25, 60, 80, 1000}, "7.25-60 Hz, 80-1000 m/s", ""},
        {{"5", "6", "50", "1500"},
         {5, 6, 50, 1500},
         "5-6 Hz, 50-1500 m/s",
         "2 points, no unflagged point"},
        {{"10.05", "10.2", "50", "1500"},
         {10.05, 10.2, 50, 1500},
         "10.05-10.2 Hz, 50-1500 m/s",
         "0 points"},
    };
    for (const Case &c : cases) {
        const std::string out = dir.file("curve.csv");
        std::vector<std::string> args{"--curve", out, input};
        args.insert(args.end(), c.limits.begin(), c.limits.end());
        const RunResult run = runSorvane(args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");

        const DispersionCurve curve = pickCurve(readSeg2(input), c.expected);
        const std::string csv = readFile(out);
        EXPECT_EQ(csv, encodeCurveCsv(curve, CurveSource{input, c.expected, "headers"}));
        EXPECT_EQ(csv.substr(0, csv.find('\n', csv.find('\n') + 1) + 1),
                  "# " + input + ", " + c.commentLimits + ", geometry: headers, Sorvane 1.01\n" +
                      "frequency_hz,velocity_mps,velocity_low_mps,velocity_high_mps,wavelength_m," +
                      "coherence,flags\n");
        if (!c.report.empty()) {
            EXPECT_EQ(run.out, "Wrote " + out + ": " + c.report + "\n");
            continue;
        }
        double low = 1e9, high = 0;
        int aliased = 0, unflagged = 0;
        for (const CurvePoint &p : curve.points) {
            aliased += p.flags.aliased;
            if (!anyFlag(p.flags))
                ++unflagged, low = std::min(low, p.frequency), high = std::max(high, p.frequency);
        }
        EXPECT_GT(aliased, 10);
        // Enough unflagged points for a span (broad low-frequency peaks of
        // this short array are flagged long_wavelength).
        ASSERT_GT(unflagged, 5);
        std::ostringstream line;
        line << "Wrote " << out << ": " << curve.points.size() << " points (" << unflagged
             << " unflagged), " << low << "-" << high << " Hz\n";
        EXPECT_EQ(run.out, line.str());
    }
}

// Every line after the header has seven fields whose numbers read back as
// the doubles the library picked, in the points' order, on any number of
// threads (a long curve's rows are formatted in blocks).
TEST(Curve, CsvNumbersReadBackExactly) {
    DispersionCurve curve;
    CurvePoint p;
    p.frequency = 5.37109375;
    p.velocity = 1.0 / 3.0 * 1000;
    p.velocityLow = 0.1 + 0.2;
    p.velocityHigh = 1e300;
    p.wavelength = 5e-324;
    p.coherence = 0.99999999999999989;
    p.flags.nearField = p.flags.edge = true;
    curve.points = {p, p};
    curve.points[1].frequency = 6;
    curve.points[1].flags = CurveFlags{};
    for (int k = 0; k < 700; ++k) {
        CurvePoint more = curve.points[1];
        more.frequency = 6 + (k + 1) / 64.0;
        more.velocity = 1000.0 / (3 + k);
        more.flags.lowCoherence = k % 3 == 0;
        curve.points.push_back(more);
    }
    const CurveSource source{"a\nb.sg2", {5, 100, 50, 1500}, "headers"};
    const std::string csv = encodeCurveCsv(curve, source, 1);
    for (int threads : {2, 5})
        EXPECT_EQ(encodeCurveCsv(curve, source, threads), csv) << threads << " threads";
    std::istringstream in(csv);
    std::string comment, header, line;
    std::getline(in, comment);
    EXPECT_EQ(comment, "# a?b.sg2, 5-100 Hz, 50-1500 m/s, geometry: headers, Sorvane 1.01");
    std::getline(in, header);
    std::vector<std::string> flags;
    for (const CurvePoint &expected : curve.points) {
        ASSERT_TRUE(std::getline(in, line));
        std::vector<std::string> fields;
        std::size_t from = 0;
        for (std::size_t comma; (comma = line.find(',', from)) != std::string::npos; from = comma + 1)
            fields.push_back(line.substr(from, comma - from));
        fields.push_back(line.substr(from));
        ASSERT_EQ(fields.size(), 7u) << line;
        const double values[] = {expected.frequency,    expected.velocity,   expected.velocityLow,
                                 expected.velocityHigh, expected.wavelength, expected.coherence};
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(std::strtod(fields[i].c_str(), nullptr), values[i]) << line;
        flags.push_back(fields[6]);
    }
    EXPECT_FALSE(std::getline(in, line));
    ASSERT_EQ(flags.size(), 702u);
    EXPECT_EQ(flags[0], "near_field;edge");
    EXPECT_EQ(flags[1], "");
    EXPECT_EQ(flags[2], "low_coherence");
    EXPECT_EQ(flags[3], "");
    EXPECT_FALSE(std::getline(in, line));
    // The shortest text that reads back, in the C notation.
    EXPECT_NE(csv.find("\n5.37109375,333.3333333333333,0.30000000000000004,1e+300,5e-324,"
                       "0.9999999999999999,near_field;edge\n6,"),
              std::string::npos);
}

// One trace has no velocity to give: an error, and no file.
TEST(Curve, OneTraceRecordFails) {
    TempDir dir;
    const std::string input = writeGather(dir, "one.sg2", gather(1));
    const std::string out = dir.file("out.csv");
    expectFailure(runSorvane({"--curve", out, input}), "At least two traces are required");
    EXPECT_FALSE(fileExists(out));
}

// --- geometry given on the command line

namespace {

// The generator's gather with every location keyword left out, so that the
// reader falls back to receivers at x = 0, 1, 2, ... and the shot at 0.
std::string writeBareGather(const TempDir &dir, const std::string &name, GatherShape shape,
                            const std::string &receiverLine = "") {
    FileShape file = syntheticGather(shape);
    auto keep = [&receiverLine](std::vector<std::string> &lines) {
        std::vector<std::string> kept;
        for (const std::string &line : lines)
            if (line.find("_LOCATION") == std::string::npos) kept.push_back(line);
        if (!receiverLine.empty()) kept.push_back(receiverLine);
        lines = kept;
    };
    keep(file.strings);
    for (TraceShape &trace : file.traces) keep(trace.strings);
    const std::string path = dir.file(name);
    writeBytes(path, buildSeg2(file));
    return path;
}

// The CSV without its comment line.
std::string curveTable(const std::string &csv) {
    return csv.substr(csv.find('\n') + 1);
}

}  // namespace

// The spread or a positions file restore a gather written without
// locations point for point, options before or after the file arguments.
TEST(CurveGeometry, OptionsGiveTheGeometryTheHeadersForgot) {
    TempDir dir;
    GatherShape shape = gather(24);
    shape.firstOffset = 8;
    shape.spacing = 2;
    const std::string located = writeGather(dir, "located.sg2", shape);
    const std::string bare = writeBareGather(dir, "bare.sg2", shape);
    std::string rows = "receiver_x\n";
    for (int i = 0; i < 24; ++i) rows += std::to_string(8 + 2 * i) + "\n";
    writeBytes(dir.file("x.csv"), Bytes(rows.begin(), rows.end()));

    const std::string out = dir.file("curve.csv");
    ASSERT_EQ(runSorvane({"--curve", out, located}).status, 0);
    const std::string expected = curveTable(readFile(out));
    struct Case {
        std::vector<std::string> args;
        std::string geometry;
    } cases[] = {
        {{"--curve", out, bare, "--spread", "8", "2"}, "--spread 8 2"},
        {{"--curve", "--spread", "8", "2", out, bare}, "--spread 8 2"},
        {{"--curve", out, "--positions", dir.file("x.csv"), bare}, "positions file x.csv"},
        {{"--curve", out, bare, "--positions", dir.file("x.csv"), "--source", "0,0"},
         "positions file x.csv, --source 0,0,0"},
    };
    for (const Case &c : cases) {
        const RunResult run = runSorvane(c.args);
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string csv = readFile(out);
        EXPECT_EQ(curveTable(csv), expected) << c.geometry;
        EXPECT_NE(csv.substr(0, csv.find('\n')).find(", geometry: " + c.geometry + ", "),
                  std::string::npos)
            << csv.substr(0, csv.find('\n'));
    }
    // Without the options, the reader's stand-in positions (0 to 23 m) are
    // no geometry: one error naming the options, and no file.
    const std::string unplaced = dir.file("unplaced.csv");
    const RunResult run = runSorvane({"--curve", unplaced, bare});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err,
              "Error: The record gives no receiver positions: give the geometry with --spread X1 "
              "DX or --positions FILE\n");
    EXPECT_FALSE(fileExists(unplaced));
}

TEST(CurveGeometry, BadGeometryIsOneErrorAndNoFile) {
    TempDir dir;
    const std::string input = writeBareGather(dir, "bare.sg2", gather(24));
    const std::string same = writeBareGather(dir, "same.sg2", gather(24), "RECEIVER_LOCATION 100");
    writeBytes(dir.file("short.csv"), Bytes{'1', '\n', '2', '\n'});
    // 24 receivers at whole-metre points 10 m from the shot: one offset.
    std::string sphere;
    int rows = 0;
    for (int x = -10; x <= 10; ++x)
        for (int y = -10; y <= 10; ++y)
            for (int z = -10; z <= 10; ++z)
                if (x * x + y * y + z * z == 100 && rows++ < 24)
                    sphere += std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(z) +
                              "\n";
    writeBytes(dir.file("sphere.csv"), Bytes(sphere.begin(), sphere.end()));
    const std::string out = dir.file("out.csv");
    const std::string hint = "give the geometry with --spread X1 DX or --positions FILE";
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{input, "--spread", "8", "0"}, "--spread DX must not be 0"},
        {{input, "--spread", "8", "two"}, "--spread needs two finite numbers: X1 DX"},
        {{input, "--spread", "8", "inf"}, "--spread needs two finite numbers: X1 DX"},
        {{input, "--spread", "8,1", "1"}, "--spread needs two finite numbers: X1 DX"},
        {{input, "--source", "1,x"}, "--source needs X[,Y[,Z]] as finite numbers"},
        {{input, "--spread", "8", "2", "--positions", dir.file("short.csv")},
         "Give the geometry with --spread or with --positions, not both"},
        {{input, "--spread", "8", "2", "--source", "1"},
         "--spread puts the shot at offset 0; --source goes with --positions"},
        {{input, "--positions", dir.file("short.csv")},
         "Positions file " + dir.file("short.csv") + " has 2 rows, the record has 24 traces"},
        {{input, "--positions", dir.file("none.csv")},
         "Cannot open positions file: " + dir.file("none.csv")},
        {{same}, "Every receiver stands at 100 0 0: " + hint},
        {{same, "--source", "50"}, "Every receiver stands at 100 0 0: " + hint},
        {{input, "--positions", dir.file("sphere.csv")},
         "Every source-receiver offset is 10 m: " + hint},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args{"--curve", out};
        args.insert(args.end(), c.args.begin(), c.args.end());
        expectFailure(runSorvane(args), c.message);
        EXPECT_FALSE(fileExists(out));
    }
}

// A real record whose geometry was never entered: refused as it is, a
// curve with --spread, and every flag follows the given spread.
TEST(CurveGeometry, RealRecordWithoutGeometry) {
    SKIP_WITHOUT_DATA("seg2");
    TempDir dir;
    const std::string input = dataDir() + "/seg2/PH5__15001.dat";
    const std::string out = dir.file("out.csv");
    const RunResult refused = runSorvane({"--curve", out, input});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("--spread X1 DX or --positions FILE"), std::string::npos);
    EXPECT_FALSE(fileExists(out));

    const RunResult run = runSorvane({"--curve", out, input, "--spread", "5", "1"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::istringstream in(readFile(out));
    std::string line;
    std::getline(in, line);
    std::getline(in, line);
    int points = 0;
    // 60 receivers 1 m apart from 5 m: spacing 1, mean offset 34.5, length 59.
    while (std::getline(in, line)) {
        ++points;
        std::istringstream fields(line);
        std::string field;
        std::vector<std::string> values;
        while (std::getline(fields, field, ',')) values.push_back(field);
        const double wavelength = std::stod(values[4]);
        const std::string flags = values.size() > 6 ? values[6] : "";
        auto has = [&flags](const std::string &name) {
            return (";" + flags + ";").find(";" + name + ";") != std::string::npos;
        };
        // An alias of the picked wave lies one array wavenumber (1/dx) away;
        // it can compete only where it falls at or above vmin (50 m/s).
        const double frequency = std::stod(values[0]);
        const double aliasVelocity = frequency / std::fabs(1.0 / wavelength - 1.0);
        if (has("aliased")) {
            EXPECT_GE(aliasVelocity, 50.0 * 0.95) << line;
        }
        EXPECT_EQ(has("near_field"), wavelength > 34.5) << line;
        // Beyond the array length, or a peak too broad to resolve (its
        // half-power bounds span 40 % of its velocity).
        const double velocity = std::stod(values[1]);
        const bool broad = std::stod(values[3]) - std::stod(values[2]) > 0.4 * velocity;
        EXPECT_EQ(has("long_wavelength"), wavelength > 59.0 || broad) << line;
    }
    EXPECT_GT(points, 0);
}

// The work is shared among SORVANE_THREADS threads (a positive integer; any
// other value leaves the choice to the processor count), and the files,
// report lines and errors of --ppm and --curve are the same for every count:
// on generated gathers of 1, 24 and 96 traces and on every real record.
TEST(Batch, OutputDoesNotDependOnTheThreadCount) {
    TempDir dir;
    std::vector<std::string> inputs = {writeGather(dir, "one.sg2", gather(1)),
                                       writeGather(dir, "24.sg2", gather(24, 1500)),
                                       writeGather(dir, "96.sg2", gather(96, 4096, 0.00025))};
    for (const char *sub : {"seg2", "masw-benchmarks"}) {
        if (!haveData(sub)) continue;
        const std::string folder = dataDir() + "/" + sub;
        DIR *listing = opendir(folder.c_str());
        ASSERT_NE(listing, nullptr);
        while (dirent *entry = readdir(listing)) {
            const std::string path = folder + "/" + entry->d_name;
            const std::string name = entry->d_name;
            struct stat info;
            if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                name.find(".csv") == std::string::npos && name.find(".md") == std::string::npos)
                inputs.push_back(path);
        }
        closedir(listing);
    }
    for (const std::string &input : inputs) {
        SCOPED_TRACE(input);
        const std::string out = dir.file("out");
        auto run = [&](const char *threads) {
            RunOptions options;
            options.env = {std::string("SORVANE_THREADS=") + threads};
            std::vector<std::string> results;
            for (const char *mode : {"--ppm", "--curve"}) {
                const RunResult result = runSorvane({mode, out, input}, options);
                results.insert(results.end(), {std::to_string(result.status), result.out, result.err,
                                               fileExists(out) ? readFile(out) : ""});
                std::remove(out.c_str());
            }
            return results;
        };
        const std::vector<std::string> single = run("1");
        for (const char *threads : {"2", "5", "many"}) EXPECT_EQ(run(threads), single) << threads;
    }
}
