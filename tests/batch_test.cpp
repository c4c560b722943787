// The --pgm and --ppm flows, run as the built program on generated records.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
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
// creates none.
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
    writeBytes(kept, Bytes{'k', 'e', 'e', 'p'});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message + (c.limits.empty() ? "" : " " + c.limits[0] + " " + c.limits[1]));
        for (const std::string &out : {kept, fresh}) {
            std::vector<std::string> args{out == kept ? "--pgm" : "--ppm", out, c.input};
            args.insert(args.end(), c.limits.begin(), c.limits.end());
            expectFailure(runSorvane(args), c.message);
        }
        EXPECT_EQ(readFile(kept), "keep");
        EXPECT_FALSE(fileExists(fresh));
    }
}

TEST(Batch, UnwritableOutput) {
    TempDir dir;
    const std::string input = writeGather(dir, "line.sg2", gather(24, 300));
    const std::string out = dir.file("no such folder/out.pgm");
    expectFailure(runSorvane({"--pgm", out, input}), "Cannot create " + out);
    EXPECT_FALSE(fileExists(out));

    struct stat info;
    if (stat("/dev/full", &info) != 0 || !S_ISCHR(info.st_mode)) GTEST_SKIP() << "no /dev/full";
    expectFailure(runSorvane({"--ppm", "/dev/full", input}), "Cannot write /dev/full");
    ASSERT_EQ(stat("/dev/full", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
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

// The work is shared among SORVANE_THREADS threads (a positive integer; any
// other value leaves the choice to the processor count), and the files,
// report lines and errors are the same for every count: on generated gathers
// of 1, 24 and 96 traces and on every real record there is.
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
        const std::string out = dir.file("out.ppm");
        auto run = [&](const char *threads) {
            RunOptions options;
            options.env = {std::string("SORVANE_THREADS=") + threads};
            const RunResult result = runSorvane({"--ppm", out, input}, options);
            const std::string image = fileExists(out) ? readFile(out) : "";
            std::remove(out.c_str());
            return std::vector<std::string>{std::to_string(result.status), result.out, result.err,
                                            image};
        };
        const std::vector<std::string> single = run("1");
        for (const char *threads : {"2", "5", "many"}) EXPECT_EQ(run(threads), single) << threads;
    }
}
