// The SEG-2 reader and its string blocks, on byte-exact crafted files and on
// real records.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <limits>

#include "seg2/seg2.h"
#include "support.h"

using namespace sorvane;

namespace {

TraceShape trace(std::vector<double> samples, std::vector<std::string> strings = {}, int format = 4) {
    TraceShape t;
    t.format = format;
    t.samples = std::move(samples);
    t.strings = std::move(strings);
    return t;
}

FileShape twoTraces() {
    FileShape shape;
    shape.traces = {trace({1, 2, 3}), trace({4, 5, 6})};
    return shape;
}

// A crafted file and the reader's message for it ("" when it reads).
struct ReadCase {
    const char *name;
    Bytes bytes;
    std::string message;
};

KeywordMap parseLines(const std::vector<std::string> &lines) {
    Bytes block = stringBlock(lines);
    KeywordMap map;
    parseStrings(block, 0, block.size(), map);
    return map;
}

}  // namespace

TEST(Seg2Reader, RejectsBrokenLayoutsWithTheFirstFailingCheck) {
    std::vector<ReadCase> cases;
    Bytes valid = buildSeg2(twoTraces());
    const std::size_t p0 = u32(valid, 32), p1 = u32(valid, 36);

    Bytes shortFile(valid.begin(), valid.begin() + 31);
    cases.push_back({"31 bytes", shortFile, "Not a supported little-endian SEG-2 file"});
    Bytes bigEndian = valid;
    bigEndian[0] = 0x3A, bigEndian[1] = 0x55;
    cases.push_back({"big-endian identifier", bigEndian, "Not a supported little-endian SEG-2 file"});
    Bytes noTraces = valid;
    put16(noTraces, 6, 0);
    cases.push_back({"N = 0", noTraces, "Invalid SEG-2 trace pointer block"});
    Bytes tenIn60(60, 0);
    put16(tenIn60, 0, 0x3A55);
    put16(tenIn60, 6, 10);
    cases.push_back({"N = 10 in 60 bytes", tenIn60, "Invalid SEG-2 trace pointer block"});
    Bytes pastEnd = valid;
    put32(pastEnd, 32, static_cast<std::uint32_t>(valid.size() - 31));
    cases.push_back({"pointer past the end", pastEnd, "Invalid trace descriptor at trace 1"});
    Bytes hugePointer = valid;
    put32(hugePointer, 32, 0xFFFFFFFFu);
    cases.push_back({"pointer near 2^32", hugePointer, "Invalid trace descriptor at trace 1"});
    Bytes badId = valid;
    put16(badId, p1, 0x4423);
    cases.push_back({"bad identifier at trace 2", badId, "Invalid trace descriptor at trace 2"});
    Bytes smallX = valid;
    put16(smallX, p0 + 2, 31);
    cases.push_back({"X = 31", smallX, "Invalid trace size at trace 1"});
    Bytes hugeY = valid;
    put32(hugeY, p1 + 4, 0xFFFFFFFFu);
    cases.push_back({"Y near 2^32", hugeY, "Invalid trace size at trace 2"});
    Bytes format3 = valid;
    format3[p0 + 12] = 3;
    cases.push_back({"format 3", format3, "Unsupported SEG-2 sample format 3"});
    Bytes format255 = valid;
    format255[p1 + 12] = 255;
    cases.push_back({"format 255", format255, "Unsupported SEG-2 sample format 255"});
    FileShape shortData;
    shortData.traces = {trace({1, 2, 3}, {}, 1)};
    shortData.traces[0].dataSizeField = 5;  // 2 x NS - 1
    cases.push_back({"Y = 2 x NS - 1", buildSeg2(shortData), "Unsupported SEG-2 sample format 1"});
    Bytes hugeNs = valid;
    put32(hugeNs, p0 + 8, 0xFFFFFFFFu);
    cases.push_back({"NS near 2^32", hugeNs, "Unsupported SEG-2 sample format 4"});
    // A pointer 30 bytes before the end passes "P + 32 > size" only when
    // the descriptor fits; here the identifier read itself is in bounds.
    Bytes tail = valid;
    put32(tail, 36, static_cast<std::uint32_t>(valid.size() - 32));
    tail[valid.size() - 32] = 0x22, tail[valid.size() - 31] = 0x44;
    put16(tail, valid.size() - 30, 32);
    put32(tail, valid.size() - 28, 1);
    cases.push_back({"data block past the end", tail, "Invalid trace size at trace 2"});

    for (const ReadCase &c : cases) EXPECT_EQ(readError(c.bytes), c.message) << c.name;
}

// A pointer may name a trace that another pointer names too: the trace is
// read again at each place of the table.
TEST(Seg2Reader, RepeatedPointersReadTheirTraceAgain) {
    FileShape shape;
    shape.traces = {trace({1, 2, 3}, {"RECEIVER_LOCATION 4"}),
                    trace({-5, 6}, {"RECEIVER_LOCATION 9"}, 1), trace({7}, {"RECEIVER_LOCATION 12"}, 5)};
    const std::vector<int> orders[] = {{0, 0}, {1, 0, 1}, {2, 0, 2, 1, 2, 2}};
    for (const std::vector<int> &order : orders) {
        shape.pointerTraces = order;
        const Seg2Data record = parseSeg2(buildSeg2(shape));
        ASSERT_EQ(record.traces.size(), order.size());
        for (std::size_t i = 0; i < order.size(); ++i) {
            const TraceShape &named = shape.traces[static_cast<std::size_t>(order[i])];
            EXPECT_EQ(record.traces[i].samples, named.samples) << i;
            EXPECT_EQ(record.traces[i].strings, parseLines(named.strings)) << i;
            EXPECT_EQ(record.traces[i].receiver.x, std::stod(named.strings[0].substr(18))) << i;
        }
    }
}

// Repeats may declare together at most four times the file size, and the
// distinct blocks together no more than the file holds: otherwise a few
// kilobytes could ask for gigabytes of samples or keyword maps. Each case
// stops at the first trace over its allowance, before that trace's samples
// or keywords are held.
TEST(Seg2Reader, RepeatedPointersCannotDeclareMoreThanTheFileHolds) {
    std::vector<ReadCase> cases;
    // The first trace past the allowance, when each repeat declares `each` bytes.
    auto firstOver = [](const Bytes &file, std::uint64_t each) {
        return "Invalid trace size at trace " + std::to_string(4 * file.size() / each + 2);
    };

    // 65535 pointers to one trace of 1000 16-bit samples: 264 KB that would
    // otherwise hold 524 MB of samples.
    FileShape samples;
    samples.traces = {trace(std::vector<double>(1000, 3.0), {}, 1)};
    samples.pointerTraces.assign(65535, 0);
    const Bytes sampleFile = buildSeg2(samples);
    cases.push_back({"samples named 65535 times", sampleFile, firstOver(sampleFile, 2000)});

    // 4096 pointers to one descriptor of 10917 distinct keys (82 KB).
    FileShape keywords;
    keywords.traces = {trace({1, 2}, distinctKeys(10917), 1)};
    keywords.pointerTraces.assign(4096, 0);
    const Bytes keywordFile = buildSeg2(keywords);
    const std::uint32_t descriptorSize = u16(keywordFile, u32(keywordFile, 32) + 2);
    cases.push_back({"keywords named 4096 times", keywordFile, firstOver(keywordFile, descriptorSize)});

    // 200 bytes of samples in a file of some 600: about a dozen repeats fit.
    FileShape small;
    small.traces = {trace(std::vector<double>(100, 1.0), {}, 1)};
    small.traces[0].dataPadding = 300;
    small.pointerTraces.assign(12, 0);
    cases.push_back({"one trace named 12 times", buildSeg2(small), ""});
    small.pointerTraces.assign(14, 0);
    const Bytes fourteen = buildSeg2(small);
    cases.push_back({"one trace named 14 times", fourteen, firstOver(fourteen, 200)});

    for (const ReadCase &c : cases) EXPECT_EQ(readError(c.bytes), c.message) << c.name;

    // Named once, the same descriptor reads with every key.
    keywords.pointerTraces.clear();
    EXPECT_EQ(parseSeg2(buildSeg2(keywords)).traces[0].strings.size(), 10917u);
}

TEST(Seg2Reader, FileErrors) {
    TempDir dir;
    EXPECT_THROW(
        {
            try {
                readSeg2(dir.file("missing.sg2"));
            } catch (const std::runtime_error &e) {
                EXPECT_EQ(std::string(e.what()), "Cannot open input file: " + dir.file("missing.sg2"));
                throw;
            }
        },
        std::runtime_error);
    writeBytes(dir.file("empty.sg2"), {});
    // A FIFO has no size; opening it must not wait for a writer.
    ASSERT_EQ(mkfifo(dir.file("fifo.sg2").c_str(), 0600), 0);
    struct Case {
        std::string path;
        std::string message;
    } cases[] = {
        {dir.file("empty.sg2"), "Input file is empty"},
        {dir.path, "Cannot open input file: " + dir.path},
        {"/dev/null", "Input file is empty"},
        {dir.file("fifo.sg2"), "Input file is empty"},
    };
    for (const Case &c : cases) {
        try {
            readSeg2(c.path);
            ADD_FAILURE() << c.path << " was read";
        } catch (const std::runtime_error &e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST(Seg2Reader, ConvertsEveryFormatAndAppliesDescaling) {
    FileShape shape;
    shape.traces = {
        trace({-1, 32767, -32768}, {"DESCALING_FACTOR 0.5"}, 1),
        trace({-2147483648.0, 2147483647.0, 7}, {}, 2), trace({0.1, -1e30, 3.5}, {}, 4),
        trace({0.1, -1e300, std::numeric_limits<double>::denorm_min()}, {"DESCALING_FACTOR -2"}, 5)};
    Seg2Data record = parseSeg2(buildSeg2(shape));
    ASSERT_EQ(record.traces.size(), 4u);
    EXPECT_EQ(record.traces[0].samples, (std::vector<double>{-0.5, 16383.5, -16384}));
    EXPECT_EQ(record.traces[0].descalingFactor, 0.5);
    EXPECT_EQ(record.traces[1].samples, (std::vector<double>{-2147483648.0, 2147483647.0, 7}));
    EXPECT_EQ(record.traces[2].samples, (std::vector<double>{double(0.1f), double(-1e30f), 3.5}));
    EXPECT_EQ(record.traces[3].samples,
              (std::vector<double>{-0.2, 2e300, -2 * std::numeric_limits<double>::denorm_min()}));
}

TEST(Seg2Reader, OddButValidLayouts) {
    // A pointer sub-block larger than 4 x N, padding after the strings and
    // the data, a pointer naming the same descriptor twice and traces of
    // different lengths and formats.
    FileShape shape;
    shape.strings = {"SAMPLE_INTERVAL 0.004"};
    shape.pointerBlockSize = 64;
    shape.pointerBlockPadding = 64 - 12;
    shape.traces = {trace({1, 2}, {"SAMPLE_INTERVAL 0.002"}, 2), trace({5, 6, 7, 8}, {}, 5)};
    shape.traces[0].descriptorPadding = 6;
    shape.traces[1].dataPadding = 3;
    shape.pointerTraces = {0, 1, 0};
    Seg2Data record = parseSeg2(buildSeg2(shape));
    ASSERT_EQ(record.traces.size(), 3u);
    EXPECT_EQ(record.strings.at("SAMPLE_INTERVAL"), "0.004");
    EXPECT_EQ(record.sampleInterval, 0.004);  // the file block wins over the traces
    EXPECT_EQ(record.traces[0].samples, record.traces[2].samples);
    EXPECT_EQ(record.traces[1].samples.size(), 4u);
    EXPECT_EQ(record.traces[2].receiver.x, 2.0);  // the trace index, not the descriptor's

    FileShape empty;
    empty.traces = {trace({}), trace({1})};
    EXPECT_TRUE(parseSeg2(buildSeg2(empty)).traces[0].samples.empty());
}

TEST(Seg2Reader, GeometryAndIntervalFallbacks) {
    struct Case {
        const char *name;
        std::vector<std::string> fileStrings;
        std::vector<std::vector<std::string>> traceStrings;
        double interval;
        Vec3 shot;
        std::vector<double> receivers, offsets;
    } cases[] = {
        {"no keywords", {}, {{}, {}, {}}, 0.001, {0, 0, 0, true}, {0, 1, 2}, {0, 1, 2}},
        {"file source for every trace",
         {"SOURCE_LOCATION -3"},
         {{"RECEIVER_LOCATION 1"},
          {"RECEIVER_LOCATION 0 4"},
          {"RECEIVER_LOCATION 7", "SOURCE_LOCATION 7 0 1"}},
         0.001,
         {-3, 0, 0, true},
         {1, 0, 7},
         {4, 5, 1}},
        {"first trace's source is the shot",
         {},
         {{"SOURCE_LOCATION 2", "SAMPLE_INTERVAL 0.002"}, {"SAMPLE_INTERVAL -1"}, {"SAMPLE_INTERVAL x"}},
         0.002,
         {2, 0, 0, true},
         {0, 1, 2},
         {2, 1, 0}},
        {"later trace interval wins",
         {"SAMPLE_INTERVAL 0"},
         {{"SAMPLE_INTERVAL 0.002"}, {"SAMPLE_INTERVAL 0.0005"}, {}},
         0.0005,
         {0, 0, 0, true},
         {0, 1, 2},
         {0, 1, 2}},
    };
    for (const Case &c : cases) {
        FileShape shape;
        shape.strings = c.fileStrings;
        for (const auto &s : c.traceStrings) shape.traces.push_back(trace({1, 2}, s));
        Seg2Data record = parseSeg2(buildSeg2(shape));
        EXPECT_EQ(record.sampleInterval, c.interval) << c.name;
        EXPECT_TRUE(record.source.valid) << c.name;
        EXPECT_EQ(record.source.x, c.shot.x) << c.name;
        for (std::size_t i = 0; i < record.traces.size(); ++i) {
            EXPECT_EQ(record.traces[i].receiver.x, c.receivers[i]) << c.name << " trace " << i;
            EXPECT_EQ(record.traces[i].offset, c.offsets[i]) << c.name << " trace " << i;
        }
    }
}

TEST(Seg2Strings, ParseStringsStopsAtMalformedEntries) {
    Bytes block = stringBlock({"SAMPLE_INTERVAL 0.001", "NOTE  two  spaces ", "BARE"});
    KeywordMap map;
    parseStrings(block, 0, block.size(), map);
    EXPECT_EQ(map, (KeywordMap{{"BARE", ""}, {"NOTE", "two  spaces"}, {"SAMPLE_INTERVAL", "0.001"}}));

    // An entry running past the end stops the block, even with bytes beyond.
    KeywordMap cut;
    parseStrings(block, 0, block.size() - 1, cut);
    EXPECT_EQ(cut.size(), 2u);
    EXPECT_EQ(cut.count("BARE"), 0u);

    struct Case {
        const char *name;
        Bytes bytes;
        std::uint64_t start, end;
        std::size_t keys;
    } cases[] = {
        {"length 0 first", Bytes{0, 0, 'A', 0}, 0, 4, 0},
        {"length 2 ends the block", Bytes{2, 0, 6, 0, 'A', ' ', 'B', 0}, 0, 8, 0},
        {"end before start + 2", stringBlock({"A B"}), 0, 1, 0},
        {"start past the array", stringBlock({"A B"}), 100, 200, 0},
        {"end past the array", stringBlock({"A B"}), 0, 1000, 1},
        {"empty text adds nothing", stringBlock({"  ", "A B"}), 0, 1000, 1},
    };
    for (const Case &c : cases) {
        KeywordMap m;
        parseStrings(c.bytes, c.start, c.end, m);
        EXPECT_EQ(m.size(), c.keys) << c.name;
    }
}

TEST(Seg2Strings, KeysValuesAndTrimming) {
    struct Case {
        std::vector<std::string> lines;
        KeywordMap expected;
    } cases[] = {
        {{"SAMPLE_INTERVAL 1", "SAMPLE_INTERVAL 2"}, {{"SAMPLE_INTERVAL", "2"}}},
        {{"SAMPLE_INTERVAL 1", "SAMPLE_INTERVAL"}, {{"SAMPLE_INTERVAL", ""}}},
        {{" \t\r\nKEY\t  value with inner  \r\n"}, {{"KEY", "value with inner"}}},
        {{"KEY\tvalue"}, {{"KEY\tvalue", ""}}},
        {{"KEY\x01 v\x01"}, {{"KEY\x01", "v\x01"}}},
        {{std::string("KEY v\0filler x", 14)}, {{"KEY", "v"}}},
    };
    for (const Case &c : cases) EXPECT_EQ(parseLines(c.lines), c.expected);
    EXPECT_EQ(trim(" \t\r\n"), "");
    EXPECT_EQ(trim("\va\v"), "\va\v");
}

TEST(Seg2Strings, GetDoubleFollowsStrtod) {
    struct Case {
        const char *value;
        double expected;  // NaN: expect NaN
    } cases[] = {
        {"0.5 s", 0.5},           {"  -2e-3", -2e-3}, {"0x10", 16.0}, {"inf", INFINITY},
        {"-Infinity", -INFINITY}, {"letters", 7.0},   {"", 7.0},      {"1e999", 7.0},
        {"1e-400", 7.0},          {"nan", NAN},       {".5.5", 0.5},  {"+3", 3.0},
        {"\t\n 4", 4.0},
    };
    for (const Case &c : cases) {
        KeywordMap map{{"K", c.value}};
        double got = getDouble(map, "K", 7.0);
        if (std::isnan(c.expected))
            EXPECT_TRUE(std::isnan(got)) << c.value;
        else
            EXPECT_EQ(got, c.expected) << c.value;
    }
    EXPECT_EQ(getDouble({}, "K", 3.0), 3.0);
}

TEST(Seg2Strings, ParseVec3ReadsLikeAStream) {
    struct Case {
        const char *value;
        Vec3 expected;
    } cases[] = {
        {"12.5", {12.5, 0, 0, true}},       {"1 2 3 4", {1, 2, 3, true}},
        {"1 word 3", {1, 0, 0, true}},      {"x 1 2", {0, 0, 0, false}},
        {"10,5", {10, 0, 0, true}},         {"1-2-3", {1, -2, -3, true}},
        {"  -4.5e1\t7", {-45, 7, 0, true}}, {"inf 1", {0, 0, 0, false}},
        {"0x10 2", {0, 0, 0, true}},        {"", {0, 0, 0, false}},
        {"1 1e999 3", {1, 0, 0, true}},
    };
    for (const Case &c : cases) {
        Vec3 got = parseVec3({{"K", c.value}}, "K");
        EXPECT_EQ(got.valid, c.expected.valid) << c.value;
        EXPECT_EQ(got.x, c.expected.x) << c.value;
        EXPECT_EQ(got.y, c.expected.y) << c.value;
        EXPECT_EQ(got.z, c.expected.z) << c.value;
    }
    EXPECT_FALSE(parseVec3({}, "K").valid);
}

TEST(Seg2Reader, RealRecords) {
    SKIP_WITHOUT_DATA("seg2");
    struct Case {
        const char *file;
        std::size_t traces, samples;
        double interval, firstReceiver, lastReceiver, shot;
    } cases[] = {
        {"swprocess__wghs_11.dat", 24, 1500, 0.001, 0, 46, -10},
        {"swprocess__wghs_26.dat", 24, 1500, 0.001, 0, 46, 51},
        {"Refrapy__field_example_02_4.dat", 24, 4000, 0.00025, 0, 115, 57.5},
        {"graphSEG2__206.dat", 24, 8000, 0.0000625, 55, 78, 54.5},
        {"PyRefra__Rec_00002.seg2", 60, 4096, 0.00025, 0, 59, 1},
        {"PH5__15001.dat", 60, 4000, 0.0005, 100, 100, 0},
        {"obspy__20130107_103041000.CET.3c.cont.0.seg2", 3, 2000, 0.001, 0, 2, 0},
    };
    for (const Case &c : cases) {
        Seg2Data record = readSeg2(dataDir() + "/seg2/" + c.file);
        EXPECT_EQ(record.traces.size(), c.traces) << c.file;
        EXPECT_EQ(record.traces.front().samples.size(), c.samples) << c.file;
        EXPECT_DOUBLE_EQ(record.sampleInterval, c.interval) << c.file;
        EXPECT_DOUBLE_EQ(record.traces.front().receiver.x, c.firstReceiver) << c.file;
        EXPECT_DOUBLE_EQ(record.traces.back().receiver.x, c.lastReceiver) << c.file;
        EXPECT_DOUBLE_EQ(record.source.x, c.shot) << c.file;
    }
    // Per-channel descaling of int32 counts (VIPA record).
    Seg2Data vipa = readSeg2(dataDir() + "/seg2/obspy__20130107_103041000.CET.3c.cont.0.seg2");
    EXPECT_NE(vipa.traces[0].descalingFactor, vipa.traces[1].descalingFactor);
    try {
        readSeg2(dataDir() + "/seg2/obspy__20180307_031245000.0.seg2");
        ADD_FAILURE() << "20-bit record was read";
    } catch (const std::runtime_error &e) {
        EXPECT_EQ(std::string(e.what()), "Unsupported SEG-2 sample format 3");
    }
}
