// The composite curve of several shots, as the built program makes it:
// generated spreads with a known curve (forward and reverse shots, a shot
// whose pick follows a planted higher mode, a curve table with an alias
// ghost), the rules for few shots, the files and every error, then the
// benchmark targets on real gathers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "composite/composite.h"
#include "support.h"

using namespace sorvane;

namespace {

struct Row {
    double frequency, velocity, std, wavelength;
    int curves;
    std::string flags;
};

struct Composite {
    std::string comment;
    std::vector<Row> rows;
};

Composite readComposite(const std::string &path) {
    std::istringstream in(readFile(path));
    Composite composite;
    std::string line;
    std::getline(in, composite.comment);
    std::getline(in, line);
    EXPECT_EQ(line, compositeCsvHeader);
    while (std::getline(in, line)) {
        Row row{};
        char flags[256] = "";
        EXPECT_GE(std::sscanf(line.c_str(), "%lf,%lf,%lf,%lf,%d,%255s", &row.frequency, &row.velocity,
                              &row.std, &row.wavelength, &row.curves, flags),
                  5)
            << line;
        row.flags = flags;
        composite.rows.push_back(row);
    }
    return composite;
}

double relativeError(double value, double truth) {
    return std::fabs(value - truth) / truth;
}

// A shot of one spread: receiver i (from 0) at x = i m, the shot firstOffset
// metres before receiver 0 (forward) or after receiver 23 (reverse).
FileShape spreadShot(double firstOffset, bool reverse, unsigned seed, std::vector<WaveMode> modes = {},
                     double interval = 0.001, double origin = 0.0) {
    GatherShape shape;
    shape.firstOffset = reverse ? firstOffset + 23.0 : firstOffset;
    shape.spacing = reverse ? -1.0 : 1.0;
    shape.seed = seed;
    shape.modes = std::move(modes);
    shape.interval = interval;
    shape.samples = static_cast<int>(std::lround(1.0 / interval));
    FileShape file = syntheticGather(shape);
    const double source = origin + (reverse ? 23.0 + firstOffset : -firstOffset);
    char text[80];
    std::snprintf(text, sizeof text, "SOURCE_LOCATION %.6g 0 0", source);
    for (std::string &s : file.strings)
        if (s.rfind("SOURCE_LOCATION", 0) == 0) s = text;
    for (std::size_t t = 0; t < file.traces.size(); ++t)
        for (std::string &s : file.traces[t].strings) {
            if (s.rfind("SOURCE_LOCATION", 0) == 0) s = text;
            if (s.rfind("RECEIVER_LOCATION", 0) == 0)
                s = "RECEIVER_LOCATION " + std::to_string(origin + static_cast<double>(t));
        }
    return file;
}

std::string writeShot(const TempDir &dir, const std::string &name, const FileShape &shape) {
    writeBytes(dir.file(name), buildSeg2(shape));
    return dir.file(name);
}

// A --curve table of path with the points in [from, to] Hz moved to the
// slower alias ghost v / (1 + v / (f dx)) of a 1 m line, unflagged.
std::string ghostTable(const TempDir &dir, const std::string &record, double from, double to) {
    const std::string table = dir.file("ghost.csv");
    EXPECT_EQ(runSorvane({"--curve", table, record}).status, 0);
    std::istringstream in(readFile(table));
    std::string line, out;
    for (int n = 0; std::getline(in, line); ++n) {
        double f, v, low, high, wavelength, coherence;
        if (n < 2 ||
            std::sscanf(line.c_str(), "%lf,%lf,%lf,%lf,%lf,%lf", &f, &v, &low, &high, &wavelength,
                        &coherence) != 6 ||
            f < from || f > to) {
            out += line + "\n";
            continue;
        }
        const double ghost = v / (1.0 + v / f), ratio = ghost / v;
        char text[256];
        std::snprintf(text, sizeof text, "%.17g,%.17g,%.17g,%.17g,%.17g,%.17g,\n", f, ghost, low * ratio,
                      high * ratio, ghost / f, coherence);
        out += text;
    }
    std::ofstream(table) << out;
    return table;
}

}  // namespace

// --- generated spreads with a known curve

// Forward and reverse shots at 5-30 m of one 24 x 1 m spread, with or
// without a shot that went wrong over a stretch: the composite stays on the
// generator's curve, and a shot on another branch is named as left out.
TEST(Combine, GeneratedSpreadsFollowTheKnownCurve) {
    struct Case {
        std::string name;
        bool higherMode;  // the 10 m forward shot carries a strong higher mode at 30-45 Hz
        bool ghost;       // the 20 m forward shot comes as a table with an alias ghost at 32-40 Hz
    };
    const std::vector<Case> cases = {
        {"clean", false, false}, {"planted higher mode", true, false}, {"alias ghost", false, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WaveMode higher;
        higher.frequencies = {30, 45};
        higher.velocities = {1.45 * sampleVelocity(30), 1.45 * sampleVelocity(45)};
        higher.amplitude = 3.0;
        higher.fromFrequency = 30;
        higher.toFrequency = 45;
        std::vector<std::string> inputs = {
            writeShot(dir, "f05.sg2", spreadShot(5, false, 1)),
            writeShot(dir, "f10.sg2",
                      spreadShot(10, false, 2,
                                 c.higherMode ? std::vector<WaveMode>{WaveMode{}, higher}
                                              : std::vector<WaveMode>{})),
            writeShot(dir, "f20.sg2", spreadShot(20, false, 3)),
            writeShot(dir, "f30.sg2", spreadShot(30, false, 4)),
            writeShot(dir, "r10.sg2", spreadShot(10, true, 5)),
        };
        if (c.ghost) inputs[2] = ghostTable(dir, inputs[2], 32, 40);
        std::vector<std::string> args = {"--combine", dir.file("out.csv")};
        args.insert(args.end(), inputs.begin(), inputs.end());
        const RunResult run = runSorvane(args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find("points from 5 curves"), std::string::npos) << run.out;
        const Composite composite = readComposite(dir.file("out.csv"));

        std::vector<double> errors;
        int inStretch = 0;
        for (const Row &row : composite.rows) {
            // The broad peaks of this 23 m spread at long wavelengths do not
            // enter the composite.
            if (row.frequency < 15 || row.frequency > 60 ||
                row.flags.find("near_field") != std::string::npos)
                continue;
            errors.push_back(relativeError(row.velocity, sampleVelocity(row.frequency)));
            EXPECT_LE(errors.back(), 0.02) << row.frequency << " Hz";
            if (row.frequency >= 31 && row.frequency <= 44) ++inStretch;
        }
        ASSERT_GE(errors.size(), 15u);
        EXPECT_LE(percentile(errors, 0.5), 0.005);
        EXPECT_GE(inStretch, 5);

        const std::string leftOut = "left out on another branch:";
        const std::size_t named = composite.comment.find(leftOut);
        if (c.ghost) {
            ASSERT_NE(named, std::string::npos) << composite.comment;
            EXPECT_NE(composite.comment.find("ghost.csv", named), std::string::npos)
                << composite.comment;
        } else if (c.higherMode && named != std::string::npos) {
            // The pick may flag the stretch itself; when it does not, the
            // composite leaves the shot out there and says so.
            EXPECT_NE(composite.comment.find("f10.sg2", named), std::string::npos) << composite.comment;
        } else if (!c.higherMode) {
            EXPECT_EQ(named, std::string::npos) << composite.comment;
        }
        int offBranch = 0;
        for (const Row &row : composite.rows) {
            offBranch += row.flags.find("off_branch") != std::string::npos;
            EXPECT_LE(row.curves, 5);
            EXPECT_GT(row.std, 0.0);
        }
        if (c.ghost) {
            EXPECT_GE(offBranch, 3);
        } else if (!c.higherMode) {
            EXPECT_EQ(offBranch, 0);
        }
    }
}

// With fewer than three shots there is no spread to measure: the standard
// deviation comes from the half-power bounds (one sixteenth of ln(high /
// low), pooled with the scatter of two shots). From three shots on, half
// the resolution variance is added to their scatter: identical shots, two
// or three, keep that alone.
TEST(Combine, FewShotsTakeTheirStandardDeviationFromTheBounds) {
    TempDir dir;
    const std::string record = writeShot(dir, "a.sg2", spreadShot(10, false, 1));
    const std::string table = dir.file("a.csv");
    ASSERT_EQ(runSorvane({"--curve", table, record}).status, 0);
    ShotCurve shot = readCurveTable(readFile(table), table);

    ASSERT_EQ(runSorvane({"--combine", dir.file("two.csv"), table, table}).status, 0);
    ASSERT_EQ(runSorvane({"--combine", dir.file("three.csv"), table, table, table}).status, 0);
    const Composite two = readComposite(dir.file("two.csv"));
    const Composite three = readComposite(dir.file("three.csv"));
    ASSERT_EQ(two.rows.size(), three.rows.size());
    ASSERT_GE(two.rows.size(), 20u);
    for (std::size_t i = 0; i < two.rows.size(); ++i) {
        const Row &row = two.rows[i];
        EXPECT_EQ(row.curves, 2);
        EXPECT_EQ(three.rows[i].curves, 3);
        EXPECT_NEAR(three.rows[i].std, row.std, 1e-9 * row.velocity);
        EXPECT_NEAR(three.rows[i].velocity, row.velocity, 1e-9 * row.velocity);
        // The bounds of the one shot's unflagged points in this grid cell.
        std::vector<double> ratios;
        for (const ShotPoint &p : shot.points)
            if (!p.flagged && std::lround(50.0 * std::log10(p.frequency)) ==
                                  std::lround(50.0 * std::log10(row.frequency)))
                ratios.push_back(std::log(p.velocityHigh / p.velocityLow));
        ASSERT_FALSE(ratios.empty()) << row.frequency;
        const double typical = percentile(ratios, 0.5) / 16.0;
        EXPECT_NEAR(row.std / row.velocity, std::sqrt(typical * typical / 2.0), 0.3 * typical)
            << row.frequency << " Hz";
    }
}

// Records of different sampling and length meet on the common grid, a
// curve table keeps the limits it was picked with; the target holds the
// composite as slowness; the figure names every shot.
TEST(Combine, MixedInputsTargetAndFigure) {
    TempDir dir;
    const std::string a = writeShot(dir, "fine.sg2", spreadShot(10, false, 1, {}, 0.0005));
    const std::string b = writeShot(dir, "coarse.sg2", spreadShot(20, false, 2, {}, 0.002));
    const std::string c = dir.file("c.csv");
    ASSERT_EQ(runSorvane({"--curve", c, writeShot(dir, "c.sg2", spreadShot(15, true, 3))}).status, 0);
    const RunResult run = runSorvane({"--combine", dir.file("out.csv"), a, b, c, "--target",
                                      dir.file("out.txt"), "--figure", dir.file("out.pdf"), "--limits",
                                      "5", "60", "100", "1000"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Wrote " + dir.file("out.pdf") + " (576x360 points)"), std::string::npos);
    const Composite composite = readComposite(dir.file("out.csv"));
    EXPECT_NE(composite.comment.find("limits 5-60 Hz, 100-1000 m/s / 5-100 Hz, 50-1500 m/s;"),
              std::string::npos)
        << composite.comment;
    EXPECT_NE(composite.comment.find("geometry: headers"), std::string::npos);
    int three = 0;
    for (const Row &row : composite.rows) {
        three += row.curves == 3;
        if (row.frequency > 60 * 1.03) {
            EXPECT_EQ(row.curves, 1) << row.frequency;
        }
    }
    EXPECT_GE(three, 15);

    std::istringstream target(readFile(dir.file("out.txt")));
    std::string line;
    std::size_t n = 0;
    while (std::getline(target, line)) {
        if (line[0] == '#') continue;
        double f, slowness, std;
        char tail;
        ASSERT_EQ(std::sscanf(line.c_str(), "%lf\t%lf\t%lf%c", &f, &slowness, &std, &tail), 3) << line;
        ASSERT_LT(n, composite.rows.size());
        const Row &row = composite.rows[n++];
        EXPECT_EQ(f, row.frequency);
        EXPECT_NEAR(slowness, 1.0 / row.velocity, 1e-15);
        EXPECT_NEAR(std, 0.5 * (1 / (row.velocity - row.std) - 1 / (row.velocity + row.std)), 1e-12);
    }
    EXPECT_EQ(n, composite.rows.size());

    if (!fileExists("/usr/bin/pdftotext")) GTEST_SKIP() << "pdftotext is not installed (poppler-utils)";
    const RunResult text = runProgram({"/usr/bin/pdftotext", dir.file("out.pdf"), "-"});
    for (const std::string name : {"fine.sg2", "coarse.sg2", "c.csv", "Composite curve"})
        EXPECT_NE(text.out.find(name), std::string::npos) << name << "\n" << text.out;
}

// Every bad input is one line, a defined status, and no file left behind.
TEST(Combine, ErrorsLeaveNoFiles) {
    TempDir dir;
    const std::string record = writeShot(dir, "a.sg2", spreadShot(10, false, 1));
    std::ofstream(dir.file("other.csv")) << "frequency,velocity\n10,200\n";
    std::ofstream(dir.file("bad.csv"))
        << "# a.sg2, 5-100 Hz, 50-1500 m/s, geometry: headers, Sorvane 1.01\n"
        << "frequency_hz,velocity_mps,velocity_low_mps,velocity_high_mps,"
           "wavelength_m,coherence,flags\n"
        << "10,200,180,220,20,0.9,\n10,x,180,220,20,0.9,\n";
    struct Case {
        std::vector<std::string> inputs;
        std::vector<std::string> options;
        int status;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{}, {}, 1, "Wrong number of arguments. Usage: sorvane --combine out.csv INPUT INPUT..."},
        {{record}, {}, 1, "Wrong number of arguments. Usage: sorvane --combine out.csv INPUT INPUT..."},
        {{record, dir.file("other.csv")},
         {},
         2,
         "Error: " + dir.file("other.csv") + " is neither a SEG-2 record nor a Sorvane curve table"},
        {{record, dir.file("bad.csv")},
         {},
         2,
         "Error: " + dir.file("bad.csv") + " line 4: not a number: x"},
        {{record, dir.file("missing.sg2")},
         {},
         2,
         "Error: Cannot open input file: " + dir.file("missing.sg2")},
        {{record, record},
         {"--figure", dir.file("out.jpg")},
         2,
         "Error: Figure file name must end in .png, .svg or .pdf"},
        {{record, record},
         {"--limits", "50", "5", "50", "1500"},
         2,
         "Invalid frequency or velocity limits"},
        {{record, record}, {"--spread", "5", "0"}, 2, ""},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"--combine", dir.file("out.csv")};
        args.insert(args.end(), c.inputs.begin(), c.inputs.end());
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {"--target", dir.file("out.txt")});
        SCOPED_TRACE(args.size() > 3 ? args[3] + " " + (c.options.empty() ? "" : c.options[0]) : "none");
        const RunResult run = runSorvane(args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_FALSE(fileExists(dir.file("out.csv")));
        EXPECT_FALSE(fileExists(dir.file("out.txt")));
    }
}

// Records share a spread when their receivers stand at the same places
// within 1 cm, in any order; anything else is a spread of its own.
TEST(Combine, SpreadsAreTheSameReceiverPositions) {
    const auto line = [](double first, double step, int count, double y = 0.0) {
        std::vector<Vec3> receivers;
        for (int i = 0; i < count; ++i) receivers.push_back({first + step * i, y, 0.0, true});
        return receivers;
    };
    struct Case {
        std::string name;
        std::vector<std::vector<Vec3>> receivers;
        std::vector<std::size_t> groups;
    };
    const std::vector<Case> cases = {
        {"forward, reverse, 9 mm off",
         {line(0, 2, 24), line(46, -2, 24), line(0.009, 2, 24)},
         {0, 0, 0}},
        {"moved 2 cm", {line(0, 2, 24), line(0.02, 2, 24)}, {0, 1}},
        {"another line beside it", {line(0, 2, 24), line(0, 2, 24, 0.5), line(0, 2, 24)}, {0, 1, 0}},
        {"one receiver fewer", {line(0, 2, 24), line(0, 2, 23)}, {0, 1}},
        {"no positions", {{}, {}, line(0, 1, 12)}, {0, 1, 2}},
        {"two spreads interleaved",
         {line(0, 1, 12), line(50, 1, 12), line(11, -1, 12), line(50, 1, 12)},
         {0, 1, 0, 1}},
    };
    for (const Case &c : cases) EXPECT_EQ(spreadGroups(c.receivers), c.groups) << c.name;
}

// A line of two spreads, shot in turn, and a record alone on a third: each
// spread of two shots or more gets its composite, named after its first
// record, and its records say so in summary.csv.
TEST(Combine, LineGroupsItsRecordsBySpread) {
    TempDir dir;
    const std::vector<std::string> records = {
        writeShot(dir, "a1.sg2", spreadShot(10, false, 1)),
        writeShot(dir, "b1.sg2", spreadShot(10, false, 2, {}, 0.001, 100.0)),
        writeShot(dir, "a2.sg2", spreadShot(10, true, 3)),
        writeShot(dir, "b2.sg2", spreadShot(20, true, 4, {}, 0.001, 100.0)),
        writeShot(dir, "a3.sg2", spreadShot(20, false, 5)),
        writeShot(dir, "c1.sg2", spreadShot(10, false, 6, {}, 0.001, 300.0)),
    };
    std::vector<std::string> args = {"--line", dir.file("qc")};
    args.insert(args.end(), records.begin(), records.end());
    const RunResult run = runSorvane(args);
    ASSERT_EQ(run.status, 0) << run.err;

    const std::vector<std::string> a = {records[0], records[2], records[4]},
                                   b = {records[1], records[3]};
    for (const auto &[name, members] : {std::make_pair(std::string("a1.sg2_3shots"), a),
                                        std::make_pair(std::string("b1.sg2_2shots"), b)}) {
        SCOPED_TRACE(name);
        std::vector<std::string> combine = {"--combine", dir.file(name + ".csv")};
        combine.insert(combine.end(), members.begin(), members.end());
        ASSERT_EQ(runSorvane(combine).status, 0);
        EXPECT_EQ(readFile(dir.file("qc/" + name + ".composite.csv")),
                  readFile(dir.file(name + ".csv")));
        EXPECT_TRUE(fileExists(dir.file("qc/" + name + ".composite.png")));
    }
    EXPECT_FALSE(fileExists(dir.file("qc/c1.sg2_1shots.composite.csv")));

    const std::string summary = readFile(dir.file("qc/summary.csv"));
    std::istringstream rows(summary);
    std::string line;
    std::getline(rows, line);
    EXPECT_EQ(line.substr(line.size() - 24), ",spread,composite_points");
    const std::vector<std::string> spreads = {"a1.sg2_3shots", "b1.sg2_2shots", "a1.sg2_3shots",
                                              "b1.sg2_2shots", "a1.sg2_3shots", ""};
    for (std::size_t r = 0; std::getline(rows, line); ++r) {
        ASSERT_LT(r, spreads.size());
        const std::size_t last = line.rfind(','), before = line.rfind(',', last - 1);
        EXPECT_EQ(line.substr(before + 1, last - before - 1), spreads[r]) << line;
        EXPECT_EQ(line.substr(last + 1).empty(), spreads[r].empty()) << line;
    }
    EXPECT_NE(readFile(dir.file("qc/report.html")).find("a1.sg2_3shots.composite.png"),
              std::string::npos);
}

// --- the benchmark targets

namespace {

// The composite of the given gathers of masw-benchmarks, by the program.
Composite combineGathers(const TempDir &dir, const std::vector<std::string> &names) {
    std::vector<std::string> args = {"--combine", dir.file("out.csv")};
    for (const std::string &name : names)
        args.push_back(dataDir() + "/masw-benchmarks/" + name + ".sg2");
    const RunResult run = runSorvane(args);
    EXPECT_EQ(run.status, 0) << run.err;
    return readComposite(dir.file("out.csv"));
}

}  // namespace

// The four Øysand records, one spread, against the published composite
// reference (a mean and standard deviation per wavelength), compared at
// the composite point's wavelength, inside the reference's range.
TEST(Combine, OysandMatchesThePublishedReference) {
    SKIP_WITHOUT_DATA("masw-benchmarks");
    TempDir dir;
    const Composite composite = combineGathers(
        dir, {"oysand_x10m", "oysand_x15m", "oysand_x20m", "oysand_x30m"});
    std::vector<std::pair<double, double>> mean, low, up;  // (wavelength as "Hz", m/s)
    for (const auto &row : readCsv(dataDir() + "/masw-benchmarks/oysand_dc_bounds.csv")) {
        const double wavelength = std::stod(row[0]);
        mean.emplace_back(wavelength, std::stod(row[2]));
        low.emplace_back(wavelength, std::stod(row[3]));
        up.emplace_back(wavelength, std::stod(row[4]));
    }
    for (auto *curve : {&mean, &low, &up}) std::sort(curve->begin(), curve->end());
    const TruthCurve meanCurve = truthCurve(mean), lowCurve = truthCurve(low), upCurve = truthCurve(up);
    std::vector<double> errors;
    int inside = 0;
    for (const Row &row : composite.rows) {
        if (row.wavelength < mean.front().first || row.wavelength > mean.back().first) continue;
        const double reference = truthAt(meanCurve, row.wavelength);
        errors.push_back(relativeError(row.velocity, reference));
        inside += row.velocity >= truthAt(lowCurve, row.wavelength) &&
                  row.velocity <= truthAt(upCurve, row.wavelength);
    }
    ASSERT_GE(errors.size(), 25u);
    const double median = percentile(errors, 0.5), share = inside / static_cast<double>(errors.size());
    std::printf("oysand: %zu points, median %.2f %%, p90 %.2f %%, within the reference's band %d/%zu\n",
                errors.size(), 100 * median, 100 * percentile(errors, 0.9), inside, errors.size());
    EXPECT_LE(median, 0.01);
    EXPECT_GE(share, 0.9);
}

// Each swprocess model's five layouts as five shots of one site, against
// the true mode 0 in the band where the fundamental dominates (the widest
// band of its gathers): median and p90 of |relative error|, and how often
// the composite's +-1 standard deviation holds the truth.
TEST(Combine, SwprocessModelsFollowTheirFundamentalMode) {
    SKIP_WITHOUT_DATA("masw-benchmarks");
    struct Model {
        std::vector<std::string> names;
        double low = 1e9, high = 0;
        TruthCurve truth;
    };
    std::map<std::string, Model> models;
    for (const BenchmarkGather &gather : benchmarkGathers("fine", "1500")) {
        if (gather.name.rfind("swprocess_model", 0) != 0) continue;
        Model &model = models[gather.name.substr(0, 16)];
        model.names.push_back(gather.name);
        model.low = std::min(model.low, gather.low);
        model.high = std::max(model.high, gather.high);
        model.truth = gather.truth;
    }
    ASSERT_EQ(models.size(), 4u);
    int covered = 0, points = 0;
    for (const auto &[name, model] : models) {
        SCOPED_TRACE(name);
        ASSERT_EQ(model.names.size(), 5u);
        TempDir dir;
        const Composite composite = combineGathers(dir, model.names);
        std::vector<double> errors;
        int inside = 0;
        for (const Row &row : composite.rows) {
            if (row.frequency < model.low || row.frequency > model.high) continue;
            const double truth = truthAt(model.truth, row.frequency);
            errors.push_back(relativeError(row.velocity, truth));
            inside += std::fabs(row.velocity - truth) <= row.std;
        }
        ASSERT_GE(errors.size(), 10u);
        const double median = percentile(errors, 0.5), p90 = percentile(errors, 0.9);
        std::printf("%s: %g-%g Hz, %zu points, median %.2f %%, p90 %.2f %%, within 1 std %d/%zu\n",
                    name.c_str(), model.low, model.high, errors.size(), 100 * median, 100 * p90, inside,
                    errors.size());
        const bool normal = name == "swprocess_model0" || name == "swprocess_model1";
        EXPECT_LE(median, 0.01);
        EXPECT_LE(p90, normal ? 0.03 : 0.05);
        covered += inside;
        points += static_cast<int>(errors.size());
    }
    const double share = covered / static_cast<double>(points);
    std::printf("within 1 std over the four models: %d/%d = %.0f %%\n", covered, points, 100 * share);
    EXPECT_GE(share, 0.53);
    EXPECT_LE(share, 0.83);
}
