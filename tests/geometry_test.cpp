// Geometry given on the command line: the spread, a positions file and the
// shot position replace the header geometry, and a geometry in which every
// offset coincides is refused with a message naming the options.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "seg2/seg2.h"
#include "support.h"

using namespace sorvane;

namespace {

const std::string hint = "give the geometry with --spread X1 DX or --positions FILE";

// A record of n traces whose receivers stand at the given x (shot at 0).
Seg2Data recordAt(const std::vector<double> &receiverX) {
    Seg2Data record;
    record.source = Vec3{0.0, 0.0, 0.0, true};
    for (double x : receiverX) {
        Trace trace;
        trace.samples.assign(16, 0.0);
        trace.receiver = Vec3{x, 0.0, 0.0, true};
        trace.strings["RECEIVER_LOCATION"] = std::to_string(x);
        trace.source = record.source;
        trace.offset = std::fabs(x);
        record.traces.push_back(trace);
    }
    return record;
}

std::vector<double> offsetsOf(const Seg2Data &record) {
    std::vector<double> offsets;
    for (const Trace &trace : record.traces) offsets.push_back(trace.offset);
    return offsets;
}

std::string errorOf(Seg2Data record, const GeometryOptions &options) {
    try {
        useGeometry(record, options);
    } catch (const std::runtime_error &e) {
        return e.what();
    }
    return "";
}

void writeText(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

TEST(Geometry, OptionsReplaceTheHeaderGeometry) {
    TempDir dir;
    writeText(dir.file("x.csv"), "receiver_x\n10\n# a comment\n\n12\r\n14\n");
    writeText(dir.file("xy.csv"), "3,4\n6,8\n0,5\n");
    writeText(dir.file("xyz.csv"), "1,2,2\n2,3,6\n0,0,1\n");
    struct Case {
        const char *name;
        GeometryOptions options;
        std::string origin;
        std::vector<double> offsets;
    };
    GeometryOptions spread;
    spread.spread = true;
    spread.firstOffset = 5;
    spread.spacing = 1;
    GeometryOptions reverse = spread;
    reverse.firstOffset = 50;
    reverse.spacing = -2;
    GeometryOptions split = spread;  // the shot between receivers 2 and 3
    split.firstOffset = -1.5;
    GeometryOptions x;
    x.positionsFile = dir.file("x.csv");
    GeometryOptions xy;
    xy.positionsFile = dir.file("xy.csv");
    GeometryOptions xyz;
    xyz.positionsFile = dir.file("xyz.csv");
    GeometryOptions shot;
    shot.source = true;
    shot.sourcePosition = Vec3{-10.0, 0.0, 0.0, true};
    GeometryOptions xShot = x;
    xShot.source = true;
    xShot.sourcePosition = Vec3{4.0, 0.0, 0.0, true};
    const Case cases[] = {
        {"headers", GeometryOptions{}, "headers", {2, 4, 6}},
        {"spread", spread, "--spread 5 1", {5, 6, 7}},
        {"reverse spread", reverse, "--spread 50 -2", {50, 48, 46}},
        {"split spread", split, "--spread -1.5 1", {1.5, 0.5, 0.5}},
        {"x column", x, "positions file x.csv", {10, 12, 14}},
        {"x,y columns", xy, "positions file xy.csv", {5, 10, 5}},
        {"x,y,z columns", xyz, "positions file xyz.csv", {3, 7, 1}},
        {"shot only", shot, "header receivers, --source -10,0,0", {12, 14, 16}},
        {"positions and shot", xShot, "positions file x.csv, --source 4,0,0", {6, 8, 10}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Seg2Data record = recordAt({2, 4, 6});
        EXPECT_EQ(applyGeometry(record, c.options), c.origin);
        EXPECT_EQ(offsetsOf(record), c.offsets);
        EXPECT_NO_THROW(requireDistinctOffsets(record));
        for (const Trace &trace : record.traces) {
            const double dx = trace.receiver.x - trace.source.x, dy = trace.receiver.y - trace.source.y,
                         dz = trace.receiver.z - trace.source.z;
            EXPECT_EQ(trace.offset, std::sqrt(dx * dx + dy * dy + dz * dz));
        }
    }
}

TEST(Geometry, BadInputIsOneClearError) {
    TempDir dir;
    writeText(dir.file("two.csv"), "1\n2\n");
    writeText(dir.file("word.csv"), "1\n2\nabc\n");
    writeText(dir.file("inf.csv"), "1\ninf\n3\n");
    writeText(dir.file("nan.csv"), "1,nan\n2\n3\n");
    writeText(dir.file("four.csv"), "1\n2\n3,0,0,0\n");
    writeText(dir.file("empty-field.csv"), "1\n2,\n3\n");
    writeText(dir.file("far.csv"), "1e308,1e308\n1\n2\n");
    auto spread = [](double x1, double dx) {
        GeometryOptions o;
        o.spread = true;
        o.firstOffset = x1;
        o.spacing = dx;
        return o;
    };
    auto positions = [&dir](const std::string &name) {
        GeometryOptions o;
        o.positionsFile = dir.file(name);
        return o;
    };
    // Neither a FIFO nor an endless device is read; a huge file is refused unread.
    ASSERT_EQ(mkfifo(dir.file("fifo.csv").c_str(), 0600), 0);
    writeText(dir.file("huge.csv"), "1\n");
    ASSERT_EQ(truncate(dir.file("huge.csv").c_str(), static_cast<off_t>(maxPositionsFileBytes + 1)), 0);
    GeometryOptions zero;
    zero.positionsFile = "/dev/zero";
    GeometryOptions both = spread(5, 1);
    both.positionsFile = dir.file("two.csv");
    GeometryOptions spreadShot = spread(5, 1);
    spreadShot.source = true;
    const std::string expect =
        ": expected receiver_x[,receiver_y[,receiver_z]] as finite numbers, found ";
    const std::string notFinite = "the source-receiver offset is not a finite number of metres";
    struct Case {
        GeometryOptions options;
        std::string message;
        std::vector<double> receivers = {2, 4, 6};
    };
    const Case cases[] = {
        {spread(5, 0), "--spread DX must not be 0"},
        {spread(INFINITY, 1), "--spread needs two finite numbers: X1 DX"},
        {spread(5, NAN), "--spread needs two finite numbers: X1 DX"},
        {both, "Give the geometry with --spread or with --positions, not both"},
        {spreadShot, "--spread puts the shot at offset 0; --source goes with --positions"},
        {positions("two.csv"),
         "Positions file " + dir.file("two.csv") + " has 2 rows, the record has 3 traces"},
        {positions("word.csv"),
         "Positions file " + dir.file("word.csv") + ", line 3" + expect + "\"abc\""},
        {positions("inf.csv"),
         "Positions file " + dir.file("inf.csv") + ", line 2" + expect + "\"inf\""},
        {positions("nan.csv"),
         "Positions file " + dir.file("nan.csv") + ", line 1" + expect + "\"1,nan\""},
        {positions("four.csv"),
         "Positions file " + dir.file("four.csv") + ", line 3" + expect + "\"3,0,0,0\""},
        {positions("empty-field.csv"),
         "Positions file " + dir.file("empty-field.csv") + ", line 2" + expect + "\"2,\""},
        {positions("missing.csv"), "Cannot open positions file: " + dir.file("missing.csv")},
        {positions("fifo.csv"), "Positions file " + dir.file("fifo.csv") + " is not a regular file"},
        {zero, "Positions file /dev/zero is not a regular file"},
        {positions("huge.csv"), "Positions file " + dir.file("huge.csv") + " is larger than " +
                                    std::to_string(maxPositionsFileBytes) + " bytes"},
        // Coordinates whose squared differences overflow.
        {spread(1e154, 1e154), "Trace 2: " + notFinite},
        {positions("far.csv"), "Trace 1: " + notFinite},
        // The split spread of two receivers straddling the shot: both 0.5 m away.
        {spread(-0.5, 1), "Every source-receiver offset is 0.5 m: " + hint, {2, 4}},
    };
    for (const Case &c : cases) EXPECT_EQ(errorOf(recordAt(c.receivers), c.options), c.message);
}

TEST(Geometry, CoincidentOffsetsAreRefused) {
    EXPECT_EQ(errorOf(recordAt({100, 100, 100}), {}), "Every receiver stands at 100 0 0: " + hint);
    // Receivers on a circle round the shot: distinct places, one offset.
    Seg2Data circle = recordAt({10, 10, 10});
    circle.traces[1].receiver = Vec3{0.0, 10.0, 0.0, true};
    circle.traces[2].receiver = Vec3{-10.0, 0.0, 0.0, true};
    EXPECT_EQ(errorOf(circle, {}), "Every source-receiver offset is 10 m: " + hint);
    // One trace has nothing to coincide with; repeated offsets alone pass.
    EXPECT_EQ(errorOf(recordAt({100}), {}), "");
    EXPECT_EQ(errorOf(recordAt({2, 2, 4}), {}), "");
}

// A trace without a readable RECEIVER_LOCATION stands where the reader put
// it, i metres along x: no geometry to measure on until the options give one.
TEST(Geometry, ReceiversWithoutPositionsAreRefused) {
    TempDir dir;
    writeText(dir.file("x.csv"), "3\n5\n7\n");
    GeometryOptions positions;
    positions.positionsFile = dir.file("x.csv");
    GeometryOptions spread;
    spread.spread = true;
    spread.firstOffset = 5;
    spread.spacing = 1;
    GeometryOptions shot;
    shot.source = true;
    shot.sourcePosition = Vec3{-10.0, 0.0, 0.0, true};
    const GeometryOptions headers;  // the record's own positions
    const std::string none = "The record gives no receiver positions: " + hint;
    struct Case {
        const char *name;
        std::vector<const char *> values;  // RECEIVER_LOCATION per trace; null: absent
        GeometryOptions options;
        std::string message;
    };
    const Case cases[] = {
        {"no keyword", {nullptr, nullptr, nullptr}, headers, none},
        {"no keyword, shot given", {nullptr, nullptr, nullptr}, shot, none},
        {"no keyword, spread given", {nullptr, nullptr, nullptr}, spread, ""},
        {"no keyword, positions given", {nullptr, nullptr, nullptr}, positions, ""},
        {"unreadable values", {"abc", "", "x 1"}, headers, none},
        {"second trace without",
         {"2", nullptr, "6"},
         headers,
         "The record gives no receiver position for trace 2: " + hint},
        {"third trace unreadable",
         {"2", "4", "east"},
         headers,
         "The record gives no receiver position for trace 3: " + hint},
        {"every trace with one", {"2", "4", "6"}, headers, ""},
    };
    for (const Case &c : cases) {
        FileShape file;
        for (const char *value : c.values) {
            TraceShape trace;
            trace.samples.assign(16, 0.0);
            if (value) trace.strings = {std::string("RECEIVER_LOCATION ") + value};
            file.traces.push_back(trace);
        }
        EXPECT_EQ(errorOf(parseSeg2(buildSeg2(file)), c.options), c.message) << c.name;
    }
}

TEST(Geometry, ParsePoint) {
    struct Case {
        const char *text;
        bool ok;
        double x, y, z;
    };
    const Case cases[] = {
        {"4", true, 4, 0, 0},         {"4,5", true, 4, 5, 0},      {" -1.5 , 2 ,3 ", true, -1.5, 2, 3},
        {"1e2,0,0", true, 100, 0, 0}, {"", false, 0, 0, 0},        {"4,", false, 0, 0, 0},
        {"4;5", false, 0, 0, 0},      {"1,2,3,4", false, 0, 0, 0}, {"1e999", false, 0, 0, 0},
        {"nan", false, 0, 0, 0},      {"4m", false, 0, 0, 0},
    };
    for (const Case &c : cases) {
        Vec3 p;
        EXPECT_EQ(parsePoint(c.text, p), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(p.x, c.x) << c.text;
            EXPECT_EQ(p.y, c.y) << c.text;
            EXPECT_EQ(p.z, c.z) << c.text;
            EXPECT_TRUE(p.valid);
        }
    }
}

// The same gather written without any location keyword and analysed with
// the right spread gives exactly the image of the gather with locations.
TEST(Geometry, SpreadRestoresAGatherWrittenWithoutLocations) {
    GatherShape shape;
    shape.firstOffset = 10.0;
    shape.spacing = 2.0;
    FileShape file = syntheticGather(shape);
    const Seg2Data withLocations = parseSeg2(buildSeg2(file));
    auto dropLocations = [](std::vector<std::string> &lines) {
        std::vector<std::string> kept;
        for (const std::string &line : lines)
            if (line.find("_LOCATION") == std::string::npos) kept.push_back(line);
        lines = kept;
    };
    dropLocations(file.strings);
    for (TraceShape &trace : file.traces) dropLocations(trace.strings);
    Seg2Data bare = parseSeg2(buildSeg2(file));
    EXPECT_EQ(offsetsOf(bare)[1], 1.0);  // the reader's fall-back: trace index

    GeometryOptions options;
    options.spread = true;
    options.firstOffset = 10.0;
    options.spacing = 2.0;
    applyGeometry(bare, options);
    EXPECT_EQ(offsetsOf(bare), offsetsOf(withLocations));
    const AnalysisParams limits = defaultParams(withLocations.sampleInterval);
    EXPECT_EQ(analyse(bare, limits).dispersion.amplitude,
              analyse(withLocations, limits).dispersion.amplitude);
}

TEST(Geometry, RealRecordsWithoutGeometry) {
    SKIP_WITHOUT_DATA("seg2");
    GeometryOptions options;
    options.spread = true;
    options.firstOffset = 5.0;
    options.spacing = 1.0;
    const struct {
        const char *file;
        std::string message;
    } cases[] = {
        {"PH5__15001.dat", "Every receiver stands at 100 0 0: " + hint},
        // A three-component monitor record: no location keyword at all.
        {"obspy__20130107_103041000.CET.3c.cont.0.seg2",
         "The record gives no receiver positions: " + hint},
    };
    for (const auto &c : cases) {
        const Seg2Data record = readSeg2(dataDir() + "/seg2/" + c.file);
        EXPECT_EQ(errorOf(record, {}), c.message) << c.file;
        EXPECT_EQ(errorOf(record, options), "") << c.file;
    }
}
