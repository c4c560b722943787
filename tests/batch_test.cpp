// The --pgm, --ppm and --curve flows, run as the built program on generated
// records.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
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
// creates none; the three flows share the limits and their messages.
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
    };
    const std::string stod = "stod", invalid = "Invalid frequency or velocity limits";
    const Case cases[] = {
        {missing, {}, "Cannot open input file: " + missing},
        {input, {"abc", "50", "100", "1000"}, stod},
        {input, {"0", "50", "100", "abc"}, stod},  // converted before any test
        {input, {"10", "1e999", "100", "1000"}, stod},
        {input, {"10", "50", "1e-400", "1000"}, stod},
        {input, {"10", "50", "100", ""}, stod},
        {input, {"5", "500", "50", "1500"}, invalid},  // the Nyquist frequency
        {input, {"50", "50", "50", "1500"}, invalid},
        {input, {"5", "100", "0", "1500"}, invalid},
        {input, {"5", "100", "300", "300"}, invalid},
        {input, {"5", "nan", "50", "1500"}, invalid},
        {input, {"-5", "100", "50", "1500"}, invalid},
        {slow, {}, invalid},  // 0.45 / 0.1 s is below 5 Hz
        {tiny, {}, "Too few samples per trace"},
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
            expectFailure(runSorvane(args), c.message);
        }
        EXPECT_EQ(readFile(kept), "keep");
        EXPECT_EQ(readFile(keptCurve), "keep");
        EXPECT_FALSE(fileExists(fresh));
        EXPECT_FALSE(fileExists(freshCurve));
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
// column header; the report counts the points and gives the span the array
// resolves without aliasing.
TEST(Curve, CsvFileAndReportLine) {
    TempDir dir;
    GatherShape coarse = gather(24);
    coarse.spacing = 4;  // aliased above about 33 Hz
    const std::string input = writeGather(dir, "line,1.sg2", coarse);
    struct Case {
        std::vector<std::string> limits;
        AnalysisParams expected;
        std::string commentLimits;
    } cases[] = {
        {{}, {5, 100, 50, 1500}, "5-100 Hz, 50-1500 m/s"},
        {{"7.25", "60Hz", "80", "1e3"}, {7.25, 60, 80, 1000}, "7.25-60 Hz, 80-1000 m/s"},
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

        double low = 1e9, high = 0;
        int aliased = 0;
        for (const CurvePoint &p : curve.points) {
            aliased += p.flags.aliased;
            if (!p.flags.aliased) low = std::min(low, p.frequency), high = std::max(high, p.frequency);
        }
        EXPECT_GT(aliased, 10);
        std::ostringstream line;
        line << "Wrote " << out << ": " << curve.points.size() << " points, " << low << "-" << high
             << " Hz\n";
        EXPECT_EQ(run.out, line.str());
    }
}

// Every line after the header has seven fields whose numbers read back as
// the doubles the library picked.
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
    const std::string csv = encodeCurveCsv(curve,
                                           CurveSource{"a\nb.sg2", {5, 100, 50, 1500}, "headers"});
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
    EXPECT_EQ(flags, (std::vector<std::string>{"near_field;edge", ""}));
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
