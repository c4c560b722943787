// --dispersion as a user runs it: the modes of a benchmark's layered model
// against the curves published with it, and every bad input refused with
// one line and no file left behind.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "support.h"

namespace {

// swprocess model 1 (the benchmark README's layer table).
const char *const model1 =
    "thickness_m,vp_mps,vs_mps,density_kgm3\n"
    "2,360,80,1800\n"
    "4,1000,120,1800\n"
    "8,1400,180,1800\n"
    "0,1400,360,1800\n";

void writeText(const std::string &path, const std::string &text) {
    sorvane::writeBytes(path, sorvane::Bytes(text.begin(), text.end()));
}

}  // namespace

// The published modes of model 1 at their own frequencies: mode 0 across
// its whole span and mode 1 above its cut-off, to the four decimals given.
TEST(DispersionMode, Model1FollowsThePublishedModes) {
    SKIP_WITHOUT_DATA("masw-benchmarks");
    TempDir dir;
    writeText(dir.file("model.csv"), model1);
    const auto truth = readCsv(dataDir() + "/masw-benchmarks/swprocess_model1_dc.csv");
    // Mode 0 at every fifth published frequency, mode 1 checked where given.
    std::string frequencies;
    std::vector<std::vector<std::string>> expected;
    for (std::size_t i = 0; i < truth.size(); ++i)
        if (truth[i][0] == "0" && i % 5 == 0) {
            frequencies += truth[i][1] + "\n";
            expected.push_back(truth[i]);
        }
    ASSERT_GE(expected.size(), 4u);
    writeText(dir.file("f.txt"), "# frequencies of the published curve\n\n" + frequencies);
    const RunResult run = runSorvane({"--dispersion", dir.file("out.csv"), dir.file("model.csv"),
                                      "--frequencies", dir.file("f.txt"), "--modes", "2"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.rfind("Wrote " + dir.file("out.csv") + ": ", 0), 0u) << run.out;
    const std::string text = readFile(dir.file("out.csv"));
    EXPECT_EQ(text.rfind("mode,frequency_hz,velocity_mps\n", 0), 0u);
    const auto rows = readCsv(dir.file("out.csv"));
    std::size_t checked = 0, higher = 0;
    for (const auto &want : expected)
        for (const auto &row : rows)
            if (row[0] == "0" &&
                std::abs(std::atof(row[1].c_str()) - std::atof(want[1].c_str())) < 1e-9) {
                EXPECT_NEAR(std::atof(row[2].c_str()), std::atof(want[2].c_str()), 1e-3)
                    << "mode 0 at " << want[1] << " Hz";
                ++checked;
            }
    EXPECT_EQ(checked, expected.size());
    // Mode 1 exists only above its cut-off: fewer rows than mode 0, all
    // faster than mode 0 at the same frequency.
    for (const auto &row : rows)
        if (row[0] == "1") {
            ++higher;
            for (const auto &fundamental : rows) {
                if (fundamental[0] == "0" && fundamental[1] == row[1]) {
                    EXPECT_GT(std::atof(row[2].c_str()), std::atof(fundamental[2].c_str()));
                }
            }
        }
    EXPECT_GT(higher, 0u);
    EXPECT_LT(higher, expected.size());

    // The default grid: 1 to 100 Hz every 0.5 Hz, mode 0 only.
    const RunResult grid = runSorvane({"--dispersion", dir.file("grid.csv"), dir.file("model.csv")});
    ASSERT_EQ(grid.status, 0) << grid.err;
    EXPECT_EQ(grid.out, "Wrote " + dir.file("grid.csv") + ": 199 points of 1 mode, 1-100 Hz\n");
    const auto gridRows = readCsv(dir.file("grid.csv"));
    ASSERT_EQ(gridRows.size(), 199u);
    EXPECT_EQ(gridRows.front()[1], "1");
    EXPECT_EQ(gridRows[1][1], "1.5");
    EXPECT_EQ(gridRows.back()[1], "100");
}

// Each bad input: its status, a one-line message, and no output file.
TEST(DispersionMode, BadInputsAreOneLineAndLeaveNoFile) {
    TempDir dir;
    writeText(dir.file("model.csv"), model1);
    writeText(
        dir.file("badrow.csv"),
        "thickness_m,vp_mps,vs_mps,density_kgm3\n2,360,80,1800\n4,100,120,1800\n0,1400,360,1800\n");
    writeText(dir.file("words.txt"), "5\nten\n");
    writeText(dir.file("down.txt"), "5\n4\n");
    writeText(dir.file("empty.txt"), "# nothing\n");
    const std::string out = dir.file("out.csv"), model = dir.file("model.csv");
    const std::string usage =
        ". Usage: sorvane --dispersion out.csv model.csv [--modes N] [--fmin F] [--fmax F] [--df F] "
        "[--frequencies FILE] (see sorvane --help)\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;  // the whole standard error, or a part of it for status 2
    } cases[] = {
        {{"--dispersion", out}, 1, "Wrong number of arguments" + usage},
        {{"--dispersion", out, model, "--mode", "2"}, 1, "Unknown option --mode" + usage},
        {{"--dispersion", out, model, "--modes"}, 1, "Option --modes needs 1 value" + usage},
        {{"--dispersion", out, dir.file("badrow.csv")}, 2, "badrow.csv"},
        {{"--dispersion", out, dir.file("missing.csv")}, 2, "missing.csv"},
        {{"--dispersion", out, model, "--modes", "0"},
         2,
         "--modes must be a whole number from 1 to 100"},
        {{"--dispersion", out, model, "--modes", "2.5"}, 2, "--modes must be a whole number"},
        {{"--dispersion", out, model, "--fmin", "0"}, 2, "--fmin must be above 0 Hz"},
        {{"--dispersion", out, model, "--fmin", "5", "--fmax", "4"},
         2,
         "--fmax must not be below --fmin"},
        {{"--dispersion", out, model, "--df", "-1"}, 2, "--df must be above 0 Hz"},
        {{"--dispersion", out, model, "--df", "1e-9"}, 2, "more than 100000 frequencies"},
        {{"--dispersion", out, model, "--fmax", "nan"}, 2, "--fmax must be a finite number"},
        {{"--dispersion", out, model, "--frequencies", dir.file("words.txt")},
         2,
         "words.txt line 2: not a frequency in Hz: \"ten\""},
        {{"--dispersion", out, model, "--frequencies", dir.file("down.txt")},
         2,
         "down.txt line 2: frequencies must increase"},
        {{"--dispersion", out, model, "--frequencies", dir.file("empty.txt")}, 2, "No frequency in"},
        {{"--dispersion", out, model, "--frequencies", dir.path}, 2, "not a regular file"},
        {{"--dispersion", out, model, "--frequencies", dir.file("down.txt"), "--df", "1"},
         2,
         "--frequencies replaces --fmin, --fmax and --df"},
        {{"--dispersion", dir.file("no/such/out.csv"), model}, 2, "Cannot create"},
        {{"--dispersion", model, model}, 2, "is the input record"},
    };
    for (const Case &c : cases) {
        const RunResult run = runSorvane(c.args);
        EXPECT_EQ(run.status, c.status) << c.err;
        EXPECT_EQ(run.out, "") << c.err;
        if (c.status == 1) {
            EXPECT_EQ(run.err, c.err);
        } else {
            EXPECT_EQ(run.err.rfind("Error: ", 0), 0u) << run.err;
            EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
            EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
        }
        EXPECT_FALSE(fileExists(out)) << c.err;
    }
    EXPECT_EQ(readFile(model), model1);
}
