// --invert: the files an inversion leaves, from a result made by hand; the
// data taken from picks and composites; and the mode as a user runs it, on
// a benchmark gather and on inputs it must refuse without leaving a file.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "figure/figure.h"
#include "line/line.h"
#include "render/render.h"
#include "support.h"

using namespace sorvane;

namespace {

void writeText(const std::string &path, const std::string &text) {
    writeBytes(path, Bytes(text.begin(), text.end()));
}

// Every name in the folder, hidden ones (a temporary left behind) included.
std::vector<std::string> folderNames(const std::string &path) {
    std::vector<std::string> names;
    if (DIR *dir = opendir(path.c_str())) {
        while (const dirent *entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A small result, as the search would return it: two models, a profile of
// three depths, Vs30 near a class boundary, investigated to 12 m.
InversionResult handMadeResult() {
    InversionResult r;
    r.data = {{5, 10, 20}, {300, 200, 150}, {15, 6, 1.5}};
    r.parameterisations = {"LR 2.0", "LR 3.0"};
    InvertedModel a;
    a.model.layers = {{3, 400, 150, 1800}, {0, 900, 300, 1900}};
    a.misfit = 0.8;
    a.vs30_mps = 262.5;
    a.parameterisation = 1;
    InvertedModel b = a;
    b.model.layers[0].vs_mps = 160;
    b.misfit = 1.1;
    b.vs30_mps = 271.25;
    b.parameterisation = 1;
    r.accepted = {a, b};
    r.evaluated = 1234;
    r.profile = {{0, 3, 30},      {140, 280, 280}, {145, 290, 290},
                 {150, 300, 300}, {160, 310, 310}, {165, 320, 320}};
    r.medianCurve_mps = {290, 210, 152};
    r.vs30Median = 266.9;
    r.vs30P05 = 262.9;
    r.vs30P95 = 270.8;
    r.investigationDepth_m = 12;
    r.vs30Extrapolated = true;
    r.classes = classProbabilities({262.5, 271.25});
    return r;
}

}  // namespace

TEST(InversionFiles, EncodeTheResultAsWritten) {
    const InversionResult r = handMadeResult();
    EXPECT_EQ(
        profileCsv(r),
        "depth_m,vs_p05,vs_p16,vs_p50,vs_p84,vs_p95\n0,140,145,150,160,165\n3,280,290,300,310,320\n"
        "30,280,290,300,310,320\n");
    EXPECT_EQ(modelsCsv(r),
              "model,misfit,vs30_mps,layer,thickness_m,vp_mps,vs_mps,density_kgm3\n"
              "1,0.8,262.5,1,3,400,150,1800\n1,0.8,262.5,2,0,900,300,1900\n"
              "2,1.1,271.25,1,3,400,160,1800\n2,1.1,271.25,2,0,900,300,1900\n");
    InversionResult shortCurve = r;
    shortCurve.medianCurve_mps.pop_back();  // a model without a root there
    EXPECT_EQ(fitCsv(shortCurve),
              "frequency_hz,velocity_mps,sigma_mps,model_velocity_mps\n5,300,15,290\n10,200,6,210\n"
              "20,150,1.5,\n");
    const std::string summary = inversionSummary(r, "site/a.csv");
    EXPECT_EQ(summary.rfind(vs30Line(r) + "\n\nInput: site/a.csv\n", 0), 0u) << summary;
    for (const char *text :
         {"Data: 3 points, 5-20 Hz", "1234 evaluated, 2 accepted (misfit 0.8 to 1.1)",
          "LR 2.0 (0 accepted), LR 3.0 (2 accepted)", "median 266.9, 5 % 262.9, 95 % 270.8",
          "Depth of investigation: 12 m (Vs30 extrapolated below it)",
          "  ASCE 7-16: ", "  ASCE 7-22: ", "  EC8: "})
        EXPECT_NE(summary.find(text), std::string::npos) << text << "\n" << summary;
    EXPECT_EQ(summary.find("No model fits"), std::string::npos);
    InversionResult poor = r;
    poor.misfitAboveError = true;
    EXPECT_NE(inversionSummary(poor, "a").find("No model fits within the error"), std::string::npos);
}

// Each format whole, at the default size and a small one.
TEST(InversionFiles, FigureInEveryFormat) {
    const InversionResult r = handMadeResult();
    InversionFigureInput input{r, "a.csv", {5, 10, 20}, {{280, 205, 151}, {300, std::nan(""), 149}}};
    const struct {
        FigureFormat format;
        int width, height;
        std::string start;
    } cases[] = {{FigureFormat::Png, 1600, 1000, "\x89PNG"},
                 {FigureFormat::Png, 320, 320, "\x89PNG"},
                 {FigureFormat::Svg, 1600, 1000, "<?xml"},
                 {FigureFormat::Pdf, 1600, 1000, "%PDF"}};
    for (const auto &c : cases) {
        FigureOptions options;
        options.format = c.format;
        options.width = c.width;
        options.height = c.height;
        const std::string file = renderInversionFigure(input, options);
        EXPECT_EQ(file.rfind(c.start, 0), 0u) << c.width;
        EXPECT_GT(file.size(), 2000u);
    }
    // No accepted model, an empty profile: still a figure, no crash.
    InversionResult empty;
    empty.data = r.data;
    FigureOptions options;
    EXPECT_EQ(renderInversionFigure({empty, "x", {}, {}}, options).rfind("\x89PNG", 0), 0u);
}

// What is fitted: unflagged points unless asked, each with its error
// floored at 1 % of the velocity.
TEST(InversionData, FromPicksAndComposites) {
    ShotCurve shot;
    shot.points = {{5, 300, 290, 310, true, {}},
                   {10, 200, 100, 260, false, {}},
                   {20, 150, 149.9, 150.1, false, {}}};
    const InversionData kept = shotInversionData(shot, false);
    EXPECT_EQ(kept.frequency_hz, (std::vector<double>{10, 20}));
    EXPECT_EQ(kept.sigma_mps, (std::vector<double>{80, 1.5}));
    EXPECT_EQ(shotInversionData(shot, true).frequency_hz.size(), 3u);

    CompositeCurve composite;
    composite.points.resize(4);
    const double f[] = {5, 10, 20, 40}, v[] = {300, 200, 150, 120}, s[] = {30, 1, 10, 5};
    for (std::size_t i = 0; i < 4; ++i) {
        composite.points[i].frequency = f[i];
        composite.points[i].velocity = v[i];
        composite.points[i].velocityStd = s[i];
        composite.points[i].wavelength = v[i] / f[i];
        composite.points[i].curves = 3;
    }
    composite.points[0].geometry.nearField = true;
    composite.points[2].scatter = true;
    composite.points[3].offBranch = true;  // the majority's point: kept
    const InversionData fitted = compositeInversionData(composite, false);
    EXPECT_EQ(fitted.frequency_hz, (std::vector<double>{10, 40}));
    EXPECT_EQ(fitted.sigma_mps, (std::vector<double>{2, 5}));
    EXPECT_EQ(compositeInversionData(composite, true).frequency_hz.size(), 4u);

    // The --combine table reads back to the same points and flags.
    std::vector<ShotCurve> shots(2);
    const CompositeCurve back = readCompositeTable(encodeCompositeCsv(composite, shots), "c.csv");
    ASSERT_EQ(back.points.size(), 4u);
    EXPECT_TRUE(back.points[0].geometry.nearField);
    EXPECT_TRUE(back.points[2].scatter);
    EXPECT_TRUE(back.points[3].offBranch);
    EXPECT_EQ(back.points[1].velocityStd, 1.0);
    const std::string head = "# x\n" + std::string(compositeCsvHeader) + "\n";
    const std::pair<std::string, std::string> bad[] = {
        {"# x\nfrequency_hz\n", "c.csv is not a Sorvane composite table"},
        {head + "5,300,1,60,2\n", "c.csv line 3: expected 6 fields"},
        {head + "5,abc,1,60,2,\n", "c.csv line 3: velocity_mps is not a finite number: \"abc\""},
        {head + "5,300,1,60,2,\n4,300,1,60,2,\n", "c.csv line 4: frequencies must increase"},
        {head + "5,300,1,60,2,odd\n", "c.csv line 3: unknown flag \"odd\""},
        {head + "5,-300,1,60,2,\n", "c.csv line 3: frequency and velocity must be above 0"},
    };
    for (const auto &c : bad) {
        try {
            readCompositeTable(c.first, "c.csv");
            ADD_FAILURE() << c.second;
        } catch (const std::runtime_error &e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.second, 0), 0u) << e.what();
        }
    }
}

// A benchmark gather end to end: the one line, and every file whole.
TEST(InvertMode, BenchmarkGatherEndToEnd) {
    SKIP_WITHOUT_DATA("masw-benchmarks");
    TempDir dir;
    const std::string out = dir.file("out");
    const RunResult run = runSorvane(
        {"--invert", out, dataDir() + "/masw-benchmarks/swprocess_model1_46m-2m_src-10m.sg2", "--seed",
         "7"},
        RunOptions{{}, {}, "", 900});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::regex line(
        "Vs30 = [0-9]+ m/s \\(5-95 %: [0-9]+-[0-9]+\\), site class [A-E] \\(ASCE 7-16\\), [A-E]{1,2} "
        "\\(ASCE 7-22\\), [A-E] \\(EC8\\); investigated to [0-9.]+ m(, Vs30 extrapolated below [0-9.]+ "
        "m)?\n");
    EXPECT_TRUE(std::regex_match(run.out, line)) << run.out;
    EXPECT_EQ(folderNames(out), (std::vector<std::string>{"fit.csv", "inversion.png", "models.csv",
                                                          "profile.csv", "summary.txt"}));
    const struct {
        const char *file, *start;
    } files[] = {{"profile.csv", "depth_m,vs_p05,vs_p16,vs_p50,vs_p84,vs_p95\n"},
                 {"models.csv", "model,misfit,vs30_mps,layer,thickness_m,vp_mps,vs_mps,density_kgm3\n"},
                 {"fit.csv", "frequency_hz,velocity_mps,sigma_mps,model_velocity_mps\n"},
                 {"summary.txt", run.out.c_str()},
                 {"inversion.png", "\x89PNG"}};
    for (const auto &f : files) {
        const std::string text = readFile(out + "/" + f.file);
        EXPECT_EQ(text.rfind(f.start, 0), 0u) << f.file;
        if (std::string(f.file) != "inversion.png") {
            EXPECT_EQ(text.back(), '\n') << f.file;
        }
    }
    EXPECT_NE(readFile(out + "/inversion.png").find("IEND"), std::string::npos);
    // Every row of the tables has its header's field count.
    for (const char *table : {"profile.csv", "models.csv", "fit.csv"}) {
        const auto rows = readCsv(out + "/" + table);
        EXPECT_GT(rows.size(), 2u) << table;
        const std::size_t fields = rows.front().size();
        for (const auto &row : rows) EXPECT_EQ(row.size(), fields) << table;
    }
    // The same seed again, another format: the same line.
    const RunResult svg = runSorvane(
        {"--invert", out, dataDir() + "/masw-benchmarks/swprocess_model1_46m-2m_src-10m.sg2", "--seed",
         "7", "--figure", "svg", "--threads", "1"},
        RunOptions{{}, {}, "", 900});
    EXPECT_EQ(svg.out, run.out);
    EXPECT_EQ(readFile(out + "/inversion.svg").rfind("<?xml", 0), 0u);
}

// Model 2's stiff top layer makes its picked curve rise from about 14 to
// 27 Hz: without --reversals the result says it is unreliable and why;
// with them it does not.
TEST(InvertMode, ARisingCurveIsUnreliableWithoutReversals) {
    SKIP_WITHOUT_DATA("masw-benchmarks");
    TempDir dir;
    const std::string record = dataDir() + "/masw-benchmarks/swprocess_model2_46m-2m_src-10m.sg2";
    const RunResult plain = runSorvane({"--invert", dir.file("a"), record}, RunOptions{{}, {}, "", 900});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_NE(plain.out.find("; unreliable: the curve rises with frequency from 13.7 to 26.4 Hz, which "
                             "needs --reversals\n"),
              std::string::npos)
        << plain.out;
    EXPECT_NE(readFile(dir.file("a") + "/summary.txt").find("\nThe curve rises with frequency from "),
              std::string::npos);
    const RunResult reversals = runSorvane({"--invert", dir.file("b"), record, "--reversals"},
                                           RunOptions{{}, {}, "", 900});
    ASSERT_EQ(reversals.status, 0) << reversals.err;
    EXPECT_EQ(reversals.out.find("rises"), std::string::npos) << reversals.out;
}

// Refused inputs: status, one line, and no folder made.
TEST(InvertMode, BadInputsAreOneLineAndLeaveNoFolder) {
    TempDir dir;
    const std::string out = dir.file("out");
    // A curve with five unflagged points of nine.
    std::string curve = "# test\n" + std::string(curveCsvHeader) + "\n";
    for (int i = 0; i < 9; ++i)
        curve += std::to_string(5 + i) + "," + std::to_string(300 - 10 * i) + "," +
                 std::to_string(280 - 10 * i) + "," + std::to_string(320 - 10 * i) + ",50,0.9," +
                 (i < 4 ? "near_field" : "") + "\n";
    writeText(dir.file("short.csv"), curve);
    writeText(dir.file("other.csv"), "a,b\n1,2\n");
    writeText(dir.file("file"), "x");
    const std::string usage =
        ". Usage: sorvane --invert OUTDIR INPUT [--figure png|svg|pdf] [--use-flagged] [--reversals] "
        "[--water-table M] [--threads N] [--seed N] (see sorvane --help)\n";
    const std::string input = dir.file("short.csv");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"--invert", out}, 1, "Wrong number of arguments" + usage},
        {{"--invert", out, input, "--limits", "1", "2", "3", "4"}, 1, "Unknown option --limits" + usage},
        {{"--invert", out, input, "--seed"}, 1, "Option --seed needs 1 value" + usage},
        {{"--invert", out, input},
         2,
         "short.csv: 5 unflagged points, the inversion needs at least 6 (--use-flagged takes the "
         "flagged "
         "ones too)"},
        {{"--invert", out, dir.file("other.csv")},
         2,
         "is neither a SEG-2 record nor a Sorvane curve or "
         "composite table"},
        {{"--invert", out, dir.file("missing.csv")}, 2, "Cannot open input file"},
        {{"--invert", out, dir.path}, 2, "Input is not a regular file"},
        {{"--invert", out, input, "--figure", "gif"}, 2, "--figure must be png, svg or pdf: \"gif\""},
        {{"--invert", out, input, "--threads", "0"},
         2,
         "--threads must be a whole number from 1 to 1024"},
        {{"--invert", out, input, "--seed", "-1"}, 2, "--seed must be a whole number"},
        {{"--invert", out, input, "--water-table", "deep"}, 2, "--water-table must be a finite number"},
        {{"--invert", out, input, "--water-table", "-2"},
         2,
         "--water-table must be a depth of 0 m or more"},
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
    // With the flagged points there are enough; an output folder that
    // cannot be made is then the error.
    const RunResult blocked = runSorvane({"--invert", dir.file("file/out"), input, "--use-flagged"});
    EXPECT_EQ(blocked.status, 2);
    EXPECT_EQ(blocked.err, "Error: Cannot create folder " + dir.file("file/out") + "\n");
}
