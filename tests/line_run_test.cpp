// --line and --report as a user runs them: the built program over generated
// lines in temporary folders, its files, its output and its exit status,
// with records that fail, folders that cannot be used, a full disk, a record
// that vanishes mid-run and a terminal; and the parts the merge relies on
// (the CSV reader, the file names, the relative links).
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <cerrno>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "line/line.h"
#include "support.h"

using namespace sorvane;

namespace {

// Amplitude falling with offset, as in the field: a clean record passes
// every check.
GatherShape fieldShape(unsigned seed, int traces = 24, int samples = 1000, double interval = 0.001) {
    GatherShape shape;
    shape.seed = seed;
    shape.traces = traces;
    shape.samples = samples;
    shape.interval = interval;
    shape.samePeak = false;
    return shape;
}

std::string writeShot(const std::string &path, const GatherShape &shape) {
    writeBytes(path, buildSeg2(syntheticGather(shape)));
    return path;
}

// A record whose header puts every receiver at x = 100 m.
std::string writeFlatShot(const std::string &path, unsigned seed) {
    FileShape file = syntheticGather(fieldShape(seed));
    for (TraceShape &trace : file.traces)
        for (std::string &line : trace.strings)
            if (line.rfind("RECEIVER_LOCATION", 0) == 0) line = "RECEIVER_LOCATION 100";
    writeBytes(path, buildSeg2(file));
    return path;
}

std::vector<std::string> listing(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (const dirent *e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The rows of a CSV file after its header.
std::vector<std::vector<std::string>> rowsOf(const std::string &path) {
    std::vector<std::vector<std::string>> rows = csvRows(readFile(path));
    if (!rows.empty()) rows.erase(rows.begin());
    return rows;
}

std::string summaryLine(const std::string &out, int good, int check, int bad, int failed) {
    const int total = good + check + bad + failed;
    return "Line of " + std::to_string(total) + (total == 1 ? " record: " : " records: ") +
           std::to_string(good) + " good, " + std::to_string(check) + " check, " + std::to_string(bad) +
           " bad, " + std::to_string(failed) + " failed; report " + out + "/report.html\n";
}

const std::vector<std::string> outputKinds = {".dispersion.png", ".curve.csv", ".dispersion.ppm"};

RunOptions threads(int count) {
    RunOptions options;
    options.env = {"SORVANE_THREADS=" + std::to_string(count)};
    return options;
}

}  // namespace

// --- a whole line

TEST(LineRun, CleanLineEveryFileAsTheSingleRecordModesWriteIt) {
    TempDir dir;
    mkdir(dir.file("line").c_str(), 0755);
    std::vector<std::string> records;
    for (unsigned seed = 1; seed <= 3; ++seed)
        records.push_back(
            writeShot(dir.file("line/shot" + std::to_string(seed) + ".sg2"), fieldShape(seed)));
    const std::string out = dir.file("out");

    const RunResult run = runSorvane({"--line", out, dir.file("line")}, threads(2));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, summaryLine(out, 3, 0, 0, 0));
    EXPECT_EQ(run.err, "");

    std::vector<std::string> expected = {"curves.csv", "report.html", "run.csv", "summary.csv"};
    std::string curves = std::string(curvesCsvHeader) + "\n";
    const std::string report = readFile(out + "/report.html");
    for (const std::string &record : records) {
        const std::string name = baseName(record);
        for (const std::string &kind : outputKinds) expected.push_back(name + kind);
        // The image and the curve are those of --ppm and --curve, byte for byte.
        ASSERT_EQ(runSorvane({"--ppm", dir.file("single.ppm"), record}).status, 0);
        ASSERT_EQ(runSorvane({"--curve", dir.file("single.csv"), record}).status, 0);
        EXPECT_EQ(readFile(out + "/" + name + ".dispersion.ppm"), readFile(dir.file("single.ppm")))
            << name;
        const std::string curve = readFile(out + "/" + name + ".curve.csv");
        EXPECT_EQ(curve, readFile(dir.file("single.csv"))) << name;
        EXPECT_EQ(readFile(out + "/" + name + ".dispersion.png").substr(0, 8), "\x89PNG\r\n\x1a\n");
        EXPECT_NE(report.find("src=\"" + name + ".dispersion.png\""), std::string::npos) << name;
        // curves.csv: the points of every record's own file, each with its record.
        const std::size_t points = curve.find('\n', curve.find('\n') + 1) + 1;
        for (std::size_t at = points; at < curve.size(); at = curve.find('\n', at) + 1)
            curves += record + "," + curve.substr(at, curve.find('\n', at) + 1 - at);
    }
    // The three shots share one spread: its composite, as --combine makes it.
    expected.insert(expected.end(),
                    {"shot1.sg2_3shots.composite.csv", "shot1.sg2_3shots.composite.png"});
    std::vector<std::string> combine = {"--combine", dir.file("combined.csv")};
    combine.insert(combine.end(), records.begin(), records.end());
    ASSERT_EQ(runSorvane(combine).status, 0);
    EXPECT_EQ(readFile(out + "/shot1.sg2_3shots.composite.csv"), readFile(dir.file("combined.csv")));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listing(out), expected);
    EXPECT_EQ(readFile(out + "/curves.csv"), curves);

    const std::vector<std::vector<std::string>> rows = rowsOf(out + "/summary.csv");
    ASSERT_EQ(rows.size(), 3u);
    const std::string combined = readFile(dir.file("combined.csv"));
    const long compositePoints = std::count(combined.begin(), combined.end(), '\n') - 2;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        ASSERT_EQ(rows[r].size(), 15u);
        EXPECT_EQ(rows[r][13], "shot1.sg2_3shots");
        EXPECT_EQ(rows[r][14], std::to_string(compositePoints));
        EXPECT_EQ(rows[r][0], records[r]);
        EXPECT_EQ(rows[r][1], "ok");
        EXPECT_EQ(rows[r][6], "good");
        EXPECT_EQ(rows[r][7], "") << "trace flags on a clean record";
        EXPECT_EQ(rows[r][8], "") << "shot flags on a clean record";
    }
}

TEST(LineRun, FailedRecordsAreRowsAndTheOthersComplete) {
    TempDir dir;
    const std::string good1 = writeShot(dir.file("good1.sg2"), fieldShape(1));
    const std::string good2 = writeShot(dir.file("good2.sg2"), fieldShape(2));
    const std::string junk = dir.file("junk.sg2");
    writeBytes(junk, Bytes{'n', 'o', 't', ' ', 's', 'e', 'g', '2'});
    const std::string one = writeShot(dir.file("one.sg2"), fieldShape(3, 1));
    const std::string flat = writeFlatShot(dir.file("flat.sg2"), 4);
    const Bytes whole = buildSeg2(syntheticGather(fieldShape(5)));
    const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
    const std::string truncated = dir.file("truncated.sg2");
    writeBytes(truncated, cut);
    const std::string missing = dir.file("missing.sg2");

    const std::map<std::string, std::string> messages = {
        {good1, ""},
        {good2, ""},
        {junk, readError(Bytes{'n', 'o', 't', ' ', 's', 'e', 'g', '2'})},
        {one, "At least two traces are required"},
        {flat,
         "Every receiver stands at 100 0 0: give the geometry with --spread X1 DX or --positions FILE"},
        {truncated, readError(cut)},
        {missing, "Cannot open input file: " + missing},
    };
    struct Case {
        const char *name;
        std::vector<std::string> inputs;
        int status;
    };
    const Case cases[] = {
        {"good, unreadable and missing", {good1, junk, missing, good2}, 3},
        {"nothing readable", {junk, missing}, 2},
        {"one trace, one receiver position, cut short", {one, flat, truncated, good1}, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = dir.file(std::string("out ") + c.name);
        std::vector<std::string> args = {"--line", out};
        args.insert(args.end(), c.inputs.begin(), c.inputs.end());
        const RunResult run = runSorvane(args, threads(2));
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, "");
        const std::vector<std::vector<std::string>> rows = rowsOf(out + "/summary.csv");
        ASSERT_EQ(rows.size(), c.inputs.size());
        int failed = 0;
        for (std::size_t r = 0; r < rows.size(); ++r) {
            const std::string &input = c.inputs[r];
            const std::string &message = messages.at(input);
            const std::string name = baseName(input);
            EXPECT_EQ(rows[r][0], input);
            EXPECT_EQ(rows[r][1], message.empty() ? "ok" : "error") << input;
            EXPECT_EQ(rows[r][2], message) << input;
            failed += message.empty() ? 0 : 1;
            for (const std::string &kind : outputKinds)
                EXPECT_EQ(fileExists(out + "/" + name + kind), message.empty()) << name + kind;
        }
        EXPECT_EQ(run.out, summaryLine(out, static_cast<int>(rows.size()) - failed, 0, 0, failed));
        EXPECT_EQ(rows[0].size(), 15u);
    }
}

TEST(LineRun, FoldersThatCannotBeUsedAndNoRecords) {
    TempDir dir;
    const std::string record = writeShot(dir.file("a.sg2"), fieldShape(1, 12, 500));
    writeBytes(dir.file("plain file"), Bytes{'x'});
    mkdir(dir.file("empty").c_str(), 0755);
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const Case cases[] = {
        {{"--line", dir.file("plain file/out"), record},
         "Cannot create folder " + dir.file("plain file/out")},
        // Not even root may make files there.
        {{"--line", "/proc/self", record}, "Cannot write to folder /proc/self"},
        {{"--line", dir.file("out"), dir.file("empty")},
         "No SEG-2 records (.sg2, .seg2 or .dat files) in the inputs"},
        {{"--line", dir.file("out"), record, "--spread", "x", "1"},
         "--spread needs two finite numbers: X1 DX"},
        // A limit that is not a number fails every record alike: no run.
        {{"--line", dir.file("out"), record, "--limits", "ten", "50", "100", "1000"},
         "fmin must be a finite number, optionally followed by Hz: \"ten\""},
        {{"--report", dir.file("out"), dir.file("empty")},
         "Cannot read " + dir.file("empty/summary.csv")},
    };
    for (const Case &c : cases) {
        const RunResult run = runSorvane(c.args);
        EXPECT_EQ(run.status, 2) << c.error;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "Error: " + c.error + "\n");
    }
    EXPECT_FALSE(fileExists(dir.file("out")));
}

// --report reads only regular files of a bounded size, and checks what a
// summary row claims before it allocates for it.
TEST(LineReport, SummariesThatAreNoFilesOrClaimTooMuch) {
    auto writeText = [](const std::string &path, const std::string &text) {
        writeBytes(path, Bytes(text.begin(), text.end()));
    };
    TempDir dir;
    const std::string header = std::string(summaryCsvHeader) + "\n";
    const std::string curves = std::string(curvesCsvHeader) + "\n";
    struct Case {
        std::string name, message;
    };
    const Case cases[] = {
        {"fifo", "/summary.csv is not a regular file"},
        {"zero", "/summary.csv is not a regular file"},
        {"traces", "/summary.csv row 2: traces 600000000 is more than a SEG-2 record holds (65535)"},
        {"huge", "/summary.csv row 2: \"1000000000000000000\" is not a count"},
    };
    for (const Case &c : cases) mkdir(dir.file(c.name).c_str(), 0755);
    ASSERT_EQ(mkfifo(dir.file("fifo/summary.csv").c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", dir.file("zero/summary.csv").c_str()), 0);
    writeText(dir.file("traces/summary.csv"), header + "a.sg2,ok,,600000000,100,0.001,good,,,0,,,,,\n");
    writeText(dir.file("huge/summary.csv"),
              header + "a.sg2,ok,,1000000000000000000,100,0.001,good,,,0,,,,,\n");
    for (const Case &c : cases) {
        writeText(dir.file(c.name + "/curves.csv"), curves);
        RunOptions options;
        options.timeoutSeconds = 20;
        const RunResult run = runSorvane({"--report", dir.file("out"), dir.file(c.name)}, options);
        EXPECT_EQ(run.status, 2) << c.name;
        EXPECT_EQ(run.err, "Error: " + dir.file(c.name) + c.message + "\n") << c.name;
        EXPECT_LT(run.peakKiB, 256 * 1024) << c.name;
    }
    EXPECT_FALSE(fileExists(dir.file("out")));
}

TEST(LineRun, UsageErrorsNameTheForm) {
    const std::string line =
        ". Usage: sorvane --line OUTDIR INPUT... [--limits fmin fmax vmin vmax] [geometry options] "
        "(see sorvane --help)\n";
    const std::string report = ". Usage: sorvane --report OUTDIR DIR... (see sorvane --help)\n";
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--line"}, "Wrong number of arguments" + line},
        {{"--line", "out"}, "Wrong number of arguments" + line},
        {{"--line", "out", "a.sg2", "--limits", "1", "2", "3"}, "Option --limits needs 4 values" + line},
        {{"--line", "out", "a.sg2", "--figure"}, "Unknown option --figure" + line},
        {{"--report", "out"}, "Wrong number of arguments" + report},
        {{"--report", "out", "a", "--limits", "1", "2", "3", "4"}, "Unknown option --limits" + report},
    };
    for (const auto &c : cases) {
        const RunResult run = runSorvane(c.first);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.second);
    }
}

// A file-size limit makes every write past it fail (EFBIG), as a full disk
// does: the files that fit are written, the others keep their old content
// or stay absent, and no temporary file is left behind.
TEST(LineRun, FullDiskLeavesOldOrNoFilesAndNoTemporaryOnes) {
    TempDir dir;
    const std::string a = writeShot(dir.file("a.sg2"), fieldShape(1));
    const std::string b = writeShot(dir.file("b.sg2"), fieldShape(2));
    const std::string out = dir.file("out");
    ASSERT_EQ(runSorvane({"--line", out, a}).status, 0);
    const std::string oldFigure = readFile(out + "/a.sg2.dispersion.png");
    const std::string oldSummary = readFile(out + "/summary.csv");

    // The limit holds for the captured output too: 200 blocks of 512 bytes
    // (sh) or 1 KiB (bash) are more than an image or a curve, less than a
    // figure (about 290 kB); 2000 blocks hold a figure but not the summary of
    // 8000 missing records.
    auto limited = [&](int blocks, const std::string &into, const std::vector<std::string> &inputs) {
        std::vector<std::string> argv = {
            "/bin/sh",
            "-c",
            "trap '' XFSZ; ulimit -f " + std::to_string(blocks) + "; exec \"$0\" \"$@\"",
            SORVANE_BINARY,
            "--line",
            into};
        argv.insert(argv.end(), inputs.begin(), inputs.end());
        return runProgram(argv);
    };
    // Into a new folder: the summary of the failed records.
    const std::string fresh = dir.file("fresh");
    RunResult run = limited(200, fresh, {a, b});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, summaryLine(fresh, 0, 0, 0, 2));
    const std::vector<std::vector<std::string>> rows = rowsOf(fresh + "/summary.csv");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][2], "Cannot write " + fresh + "/a.sg2.dispersion.png");
    EXPECT_EQ(rows[1][2], "Cannot write " + fresh + "/b.sg2.dispersion.png");

    // Over an earlier run: its files and its summaries stay.
    run = limited(200, out, {a, b});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, summaryLine(out, 0, 0, 0, 2));
    EXPECT_EQ(run.err, "Every record failed: the previous summaries in " + out + " are kept (first: " +
                           a + ": Cannot write " + out + "/a.sg2.dispersion.png)\n");
    EXPECT_EQ(readFile(out + "/a.sg2.dispersion.png"), oldFigure);
    EXPECT_FALSE(fileExists(out + "/b.sg2.dispersion.png"));
    EXPECT_EQ(readFile(out + "/summary.csv"), oldSummary);

    // A record written, the summaries too large: none of them is replaced.
    std::vector<std::string> inputs = {b};
    for (int i = 0; i < 8000; ++i)
        inputs.push_back(
            dir.file("missing-record-with-a-rather-long-name-" + std::to_string(i) + ".sg2"));
    const std::string oldCurves = readFile(out + "/curves.csv"),
                      oldReport = readFile(out + "/report.html");
    run = limited(2000, out, inputs);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Error: Cannot write " + out + "/summary.csv\n");
    EXPECT_TRUE(fileExists(out + "/b.sg2.dispersion.png"));
    EXPECT_EQ(readFile(out + "/summary.csv"), oldSummary);
    EXPECT_EQ(readFile(out + "/curves.csv"), oldCurves);
    EXPECT_EQ(readFile(out + "/report.html"), oldReport);

    for (const std::string &folder : {out, fresh})
        for (const std::string &name : listing(folder))
            EXPECT_NE(name[0], '.') << name << " left behind";
}

// The names of a folder's files that are temporaries of a write.
std::vector<std::string> temporaries(const std::string &dir) {
    std::vector<std::string> found;
    for (const std::string &name : listing(dir))
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) found.push_back(name);
    return found;
}

// The four files of a line folder, to see that a failed run leaves them.
std::string lineFiles(const std::string &out) {
    std::string all;
    for (const char *name : {"summary.csv", "curves.csv", "report.html", "run.csv"})
        all += readFile(out + "/" + name) + '\0';
    return all;
}

// A real full disk: the output folder on a small tmpfs, filled to leave a
// given room before each rerun.
TEST(LineRun, FullDiskInTheMiddleOfARerunKeepsTheWholeEarlierSet) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    TempDir dir;
    const std::string disk = dir.file("disk");
    ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
    const RunResult mounted = runProgram({"/bin/mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs", disk});
    if (mounted.status != 0) GTEST_SKIP() << "cannot mount a tmpfs: " << mounted.err;
    struct Unmount {
        std::string path;
        ~Unmount() { runProgram({"/bin/umount", path}); }
    } unmount{disk};

    const std::string a = writeShot(dir.file("a.sg2"), fieldShape(1));
    const std::string out = disk + "/out";
    ASSERT_EQ(runSorvane({"--line", out, a}).status, 0);
    std::vector<std::string> missing;
    for (int i = 0; i < 3000; ++i) missing.push_back(dir.file("missing-" + std::to_string(i) + ".sg2"));

    struct Case {
        const char *name;
        long room;         // bytes left free; -1: no filler
        std::size_t lost;  // missing records after a
        int status;
        const char *err;  // its start
        bool kept;        // the earlier set stays
    };
    const Case cases[] = {
        {"no room: every record fails", 0, 2, 2, "Every record failed: the previous summaries in ",
         true},
        {"room for the record, not for its summaries", 450 * 1024, 3000, 2, "Error: Cannot write ",
         true},
        {"room enough", -1, 2, 3, "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = lineFiles(out);
        const std::string filler = disk + "/filler";
        if (c.room >= 0) {
            struct statvfs space;
            ASSERT_EQ(statvfs(disk.c_str(), &space), 0);
            const long free = static_cast<long>(space.f_bavail * space.f_frsize);
            writeBytes(filler, Bytes(static_cast<std::size_t>(std::max(0L, free - c.room)), 'f'));
        }
        std::vector<std::string> args = {"--line", out, a};
        args.insert(args.end(), missing.begin(), missing.begin() + static_cast<std::ptrdiff_t>(c.lost));
        const RunResult run = runSorvane(args, threads(1));
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err.rfind(c.err, 0), 0u) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), run.err.empty() ? 0 : 1) << run.err;
        EXPECT_EQ(lineFiles(out) == before, c.kept);
        EXPECT_EQ(temporaries(out), std::vector<std::string>{});
        if (!c.kept) {
            EXPECT_EQ(rowsOf(out + "/summary.csv").size(), 1 + c.lost);
        }
        unlink(filler.c_str());
    }
}

// SIGINT and SIGTERM at any moment of a run: its temporaries go with it, and
// the folder holds the files of one run. A temporary that a run stopped
// harder left behind is cleared by the next run; other files are not.
TEST(LineRun, StoppedRunsLeaveNoTemporariesAndTheNextRunClearsOldOnes) {
    SKIP_WITHOUT_DATA("masw-benchmarks");
    const std::string gathers = dataDir() + "/masw-benchmarks/";
    const std::vector<std::string> inputs = {gathers + "oysand_x10m.sg2", gathers + "oysand_x15m.sg2",
                                             gathers + "oysand_x20m.sg2"};
    TempDir dir;
    const std::string out = dir.file("out");
    std::vector<std::string> args = {"--line", out};
    args.insert(args.end(), inputs.begin(), inputs.end());
    std::mt19937 random(7);
    std::uniform_int_distribution<int> delay(0, 1500);  // ms; a whole run takes about 1 to 3 s
    for (int i = 0; i < 30; ++i) {
        const int signal = i % 2 ? SIGTERM : SIGINT;
        RunningProgram program = startSorvane(args, threads(2));
        std::this_thread::sleep_for(std::chrono::milliseconds(delay(random)));
        kill(program.pid, signal);
        const RunResult run = waitProgram(program);
        EXPECT_TRUE(run.status == 128 + signal || run.status == 0) << run.status << " " << run.err;
        EXPECT_EQ(temporaries(out), std::vector<std::string>{}) << "stopped at run " << i;
        // A --report finds one run's files whenever a set is there.
        if (fileExists(out + "/run.csv")) {
            EXPECT_EQ(runSorvane({"--report", dir.file("merged"), out}).status, 0) << "run " << i;
        }
    }

    const std::vector<std::string> ours = {".summary.csv.0123456789abcdef.tmp",
                                           ".oysand_x10m.sg2.dispersion.png.fedcba9876543210.tmp"};
    const std::vector<std::string> others = {".notes.tmp", ".x.0123456789ABCDEF.tmp",
                                             "a.0123456789abcdef.tmp"};
    for (const std::string &name : ours) writeBytes(out + "/" + name, Bytes{'o', 'l', 'd'});
    for (const std::string &name : others) writeBytes(out + "/" + name, Bytes{'k', 'e', 'p', 't'});
    const RunResult run = runSorvane(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(rowsOf(out + "/summary.csv").size(), inputs.size());
    std::vector<std::string> left = others;
    std::sort(left.begin(), left.end());
    EXPECT_EQ(temporaries(out), left);
}

// The single-record modes remove their temporaries on a stop signal too,
// wherever it lands in the run.
TEST(LineRun, StoppedSingleRecordModesLeaveNoTemporaries) {
    SKIP_WITHOUT_DATA("masw-benchmarks");
    const std::string record = dataDir() + "/masw-benchmarks/oysand_x10m.sg2";
    TempDir dir;
    const std::string out = dir.file("out");
    const struct {
        std::vector<std::string> args;
        int longest;  // ms, about a whole run
    } modes[] = {{{"--curve", out + "/a.csv", record}, 150},
                 {{"--figure", out + "/a.png", record}, 300},
                 {{"--invert", out + "/inv", record}, 3000}};
    std::mt19937 random(11);
    for (const auto &mode : modes) {
        std::uniform_int_distribution<int> delay(0, mode.longest);
        for (int i = 0; i < 6; ++i) {
            ASSERT_EQ(mkdir(out.c_str(), 0755) == 0 || errno == EEXIST, true);
            const int signal = i % 2 ? SIGTERM : SIGINT;
            RunningProgram program = startSorvane(mode.args);
            std::this_thread::sleep_for(std::chrono::milliseconds(delay(random)));
            kill(program.pid, signal);
            const RunResult run = waitProgram(program);
            EXPECT_TRUE(run.status == 128 + signal || run.status == 0) << run.status << " " << run.err;
            EXPECT_EQ(temporaries(out), std::vector<std::string>{}) << mode.args[0] << " run " << i;
            if (fileExists(out + "/inv")) {
                EXPECT_EQ(temporaries(out + "/inv"), std::vector<std::string>{});
            }
        }
    }
}

// A rerun in which every record fails says so and keeps the earlier
// summaries; a first run writes its rows of errors.
TEST(LineRun, RerunWhoseRecordsAllFailKeepsTheEarlierSummaries) {
    TempDir dir;
    const std::string a = writeShot(dir.file("a.sg2"), fieldShape(1));
    const std::string missing = dir.file("missing.sg2");
    const std::string out = dir.file("out");
    struct Case {
        const char *name;
        std::vector<std::string> inputs;
        int status;
        std::string err;
        std::size_t rows;  // of summary.csv afterwards
    };
    const Case cases[] = {
        {"first run, every record failing", {missing}, 2, "", 1},
        {"a record that works", {a, missing}, 3, "", 2},
        {"rerun, every record failing",
         {missing, missing},
         2,
         "Every record failed: the previous summaries in " + out + " are kept (first: " + missing +
             ": Cannot open input file: " + missing + ")\n",
         2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = fileExists(out) ? lineFiles(out) : "";
        std::vector<std::string> args = {"--line", out};
        args.insert(args.end(), c.inputs.begin(), c.inputs.end());
        const RunResult run = runSorvane(args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, c.err);
        const int failed = c.status == 3 ? 1 : static_cast<int>(c.inputs.size());
        EXPECT_EQ(run.out, summaryLine(out, static_cast<int>(c.inputs.size()) - failed, 0, 0, failed));
        EXPECT_EQ(rowsOf(out + "/summary.csv").size(), c.rows);
        if (!c.err.empty()) {
            EXPECT_EQ(lineFiles(out), before);
        }
    }
}

TEST(LineRun, RerunReplacesTheFilesOfTheSameNames) {
    TempDir dir;
    const std::string record = writeShot(dir.file("a.sg2"), fieldShape(1));
    const std::string out = dir.file("out");
    ASSERT_EQ(runSorvane({"--line", out, record, "--limits", "10", "50", "100", "1000"}).status, 0);
    const std::string narrow = readFile(out + "/a.sg2.curve.csv");
    EXPECT_EQ(narrow.rfind("# " + record + ", 10-50 Hz, 100-1000 m/s, geometry: headers, Sorvane", 0),
              0u);
    writeBytes(out + "/a.sg2.dispersion.ppm", Bytes{'o', 'l', 'd'});

    ASSERT_EQ(runSorvane({"--line", out, record}).status, 0);
    EXPECT_EQ(readFile(out + "/a.sg2.curve.csv").rfind("# " + record + ", 5-100 Hz, 50-1500 m/s", 0),
              0u);
    ASSERT_EQ(runSorvane({"--ppm", dir.file("single.ppm"), record}).status, 0);
    EXPECT_EQ(readFile(out + "/a.sg2.dispersion.ppm"), readFile(dir.file("single.ppm")));
    // Made as fopen makes files: read and write for all, less the umask.
    const mode_t mask = umask(0);
    umask(mask);
    struct stat info;
    ASSERT_EQ(stat((out + "/a.sg2.dispersion.ppm").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
}

// A run into the records' own folder keeps a record named like an output:
// that record's row fails and none of its files is written; the others are.
TEST(LineRun, RecordsNamedLikeOutputsAreKept) {
    TempDir dir;
    const std::string a = writeShot(dir.file("a.sg2"), fieldShape(1));
    const std::string b = writeShot(dir.file("b.sg2"), fieldShape(2));
    const std::string named = writeShot(dir.file("a.sg2.dispersion.ppm"), fieldShape(3));
    const std::string bytes = readFile(named);
    const RunResult run = runSorvane({"--line", dir.path, a, b});
    EXPECT_EQ(run.status, 3);
    const std::vector<std::vector<std::string>> rows = rowsOf(dir.file("summary.csv"));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][2], named + " is a SEG-2 record: not replaced");
    EXPECT_EQ(rows[1][1], "ok");
    EXPECT_EQ(readFile(named), bytes);
    EXPECT_FALSE(fileExists(dir.file("a.sg2.dispersion.png")));
    EXPECT_FALSE(fileExists(dir.file("a.sg2.curve.csv")));
    EXPECT_TRUE(fileExists(dir.file("b.sg2.curve.csv")));
}

// Nor is a record named like one of the line's own files replaced: the run
// stops before any of them is renamed, and says why.
TEST(LineRun, RecordsNamedLikeTheLinesFilesAreKept) {
    TempDir dir;
    const std::string shot = writeShot(dir.file("shot.sg2"), fieldShape(1));
    for (const char *name : {"summary.csv", "curves.csv", "report.html", "run.csv", "inversions.csv"}) {
        const std::string out = dir.file(std::string("out_") + name);
        mkdir(out.c_str(), 0755);
        const std::string record = writeShot(out + "/" + name, fieldShape(2));
        const std::string bytes = readFile(record);
        std::vector<std::string> args = {"--line", out, shot};
        if (std::string(name) == "inversions.csv") args.push_back("--invert");
        const RunResult run = runSorvane(args, RunOptions{{}, {}, "", 300});
        EXPECT_EQ(run.status, 2) << name;
        EXPECT_EQ(run.err, "Error: " + record + " is a SEG-2 record: not replaced\n") << name;
        EXPECT_EQ(readFile(record), bytes) << name;
        EXPECT_FALSE(fileExists(out + "/report.html") && std::string(name) != "report.html") << name;
    }
}

TEST(LineRun, FoldersGiveTheirRecordsSortedAndDuplicateNamesAreNumbered) {
    TempDir dir;
    for (const char *sub : {"day1", "day1/sub", "day1/g.sg2", "day2"})
        mkdir(dir.file(sub).c_str(), 0755);
    const GatherShape small = fieldShape(1, 12, 500);
    for (const char *name : {"day1/b.sg2", "day1/A.SG2", "day1/c.Dat", "day1/sub/f.sg2", "day2/b.sg2",
                             "day2/B.sg2", "day1/.sg2", "day1/g.seg2", "day1/G.SEG2"})
        writeShot(dir.file(name), small);
    writeBytes(dir.file("day1/d.txt"), Bytes{'x'});
    writeBytes(dir.file("day1/e.sg2.bak"), Bytes{'x'});
    ASSERT_EQ(symlink("b.sg2", dir.file("day1/h.sg2").c_str()), 0);
    ASSERT_EQ(symlink("nowhere.sg2", dir.file("day1/i.sg2").c_str()), 0);

    const std::string out = dir.file("out");
    const RunResult run = runSorvane(
        {"--line", out, dir.file("day1"), dir.file("day2/"), dir.file("day1/b.sg2")}, threads(2));
    EXPECT_EQ(run.status, 0) << run.out;
    // Byte order within a folder; folders and files in the order given.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"day1/.sg2", ".sg2"},     {"day1/A.SG2", "A.SG2"},   {"day1/G.SEG2", "G.SEG2"},
        {"day1/b.sg2", "b.sg2"},   {"day1/c.Dat", "c.Dat"},   {"day1/g.seg2", "g.seg2~2"},
        {"day1/h.sg2", "h.sg2"},   {"day2/B.sg2", "B.sg2~2"}, {"day2/b.sg2", "b.sg2~3"},
        {"day1/b.sg2", "b.sg2~4"},
    };
    const std::vector<std::vector<std::string>> rows = rowsOf(out + "/summary.csv");
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t r = 0; r < rows.size(); ++r) {
        EXPECT_EQ(rows[r][0], dir.file(expected[r].first));
        EXPECT_EQ(rows[r][1], "ok") << rows[r][2];
        const std::string curve = readFile(out + "/" + expected[r].second + ".curve.csv");
        EXPECT_EQ(curve.rfind("# " + dir.file(expected[r].first) + ",", 0), 0u) << expected[r].second;
    }
}

TEST(LineRun, GeometryAndLimitsApplyToEveryRecord) {
    TempDir dir;
    const std::string flat = writeFlatShot(dir.file("flat.sg2"), 1);
    const std::string twelve = writeShot(dir.file("twelve.sg2"), fieldShape(2, 12));
    const std::string slow = writeShot(dir.file("slow.sg2"), fieldShape(3, 24, 200, 0.02));
    const std::string at2ms = writeShot(dir.file("at2ms.sg2"), fieldShape(4, 24, 1000, 0.002));
    std::string positions = "receiver_x\n";
    for (int i = 0; i < 24; ++i) positions += std::to_string(12 + i) + "\n";
    writeBytes(dir.file("p.csv"), Bytes(positions.begin(), positions.end()));

    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> records;
        std::vector<std::string> comments;  // of each curve file after the record; "" for a failure
        std::vector<std::string> errors;    // "" for a success
    };
    const std::string headers = "geometry: headers, Sorvane";
    const Case cases[] = {
        {{},
         {flat, slow, at2ms},
         {"", "5-22.5 Hz, 50-1500 m/s, " + headers, "5-100 Hz, 50-1500 m/s, " + headers},
         {"Every receiver stands at 100 0 0: give the geometry with --spread X1 DX or --positions FILE",
          "", ""}},
        {{"--spread", "5", "1"},
         {flat, twelve},
         {"5-100 Hz, 50-1500 m/s, geometry: --spread 5 1, Sorvane",
          "5-100 Hz, 50-1500 m/s, geometry: --spread 5 1, Sorvane"},
         {"", ""}},
        {{"--positions", dir.file("p.csv"), "--source", "2"},
         {flat, twelve},
         {"5-100 Hz, 50-1500 m/s, geometry: positions file p.csv, --source 2,0,0, Sorvane", ""},
         {"", "Positions file " + dir.file("p.csv") + " has 24 rows, the record has 12 traces"}},
        {{"--limits", "10", "50", "100", "1000"},
         {twelve, slow},
         {"10-50 Hz, 100-1000 m/s, " + headers, ""},
         {"", "Invalid frequency or velocity limits"}},
    };
    for (const Case &c : cases) {
        std::string what;
        for (const std::string &o : c.options) what += o + " ";
        SCOPED_TRACE(what);
        const std::string out = dir.file("out");
        std::vector<std::string> args = {"--line", out};
        args.insert(args.end(), c.records.begin(), c.records.end());
        args.insert(args.end(), c.options.begin(), c.options.end());
        const RunResult run = runSorvane(args);
        const std::vector<std::vector<std::string>> rows = rowsOf(out + "/summary.csv");
        ASSERT_EQ(rows.size(), c.records.size()) << run.err;
        bool someFailed = false, someOk = false;
        for (std::size_t r = 0; r < rows.size(); ++r) {
            EXPECT_EQ(rows[r][2], c.errors[r]);
            someFailed = someFailed || !c.errors[r].empty();
            someOk = someOk || c.errors[r].empty();
            if (c.errors[r].empty()) {
                const std::string name = baseName(c.records[r]);
                const std::string curve = readFile(out + "/" + name + ".curve.csv");
                EXPECT_EQ(curve.rfind("# " + c.records[r] + ", " + c.comments[r], 0), 0u)
                    << curve.substr(0, 120);
            }
        }
        EXPECT_EQ(run.status, someFailed ? (someOk ? 3 : 2) : 0);
    }
}

TEST(LineRun, ProgressOnlyOnATerminal) {
    if (access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "script (util-linux) not installed";
    TempDir dir;
    const std::string a = writeShot(dir.file("a.sg2"), fieldShape(1, 12, 500));
    const std::string b = writeShot(dir.file("b.sg2"), fieldShape(2, 12, 500));
    const std::string missing = dir.file("missing.sg2");
    const std::string out = dir.file("out");

    const RunResult quiet = runSorvane({"--line", out, a, b, missing});
    EXPECT_EQ(quiet.status, 3);
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(quiet.out, summaryLine(out, 2, 0, 0, 1));

    // script gives the program a terminal for all three streams; what it
    // wrote there comes back on script's standard output, "\n" as "\r\n".
    const std::string command = std::string(SORVANE_BINARY) + " --line " + out + " " + a + " " + b +
                                " " + missing;
    const RunResult shown = runProgram({"/usr/bin/script", "-qec", command, "/dev/null"}, threads(1));
    EXPECT_EQ(shown.status, 3);
    const std::string &screen = shown.out;
    const std::size_t first = screen.find("\rLine: "),
                      failure = screen.find("\r" + missing + ": Cannot open input file: " + missing +
                                            "\r\n"),
                      end = screen.find("\rLine: 3 of 3 records, 1 failed, ");
    EXPECT_LT(first, failure) << screen;
    EXPECT_LT(failure, end) << screen;
    EXPECT_NE(end, std::string::npos) << screen;
    // The progress line is wiped before the summary line.
    const std::string last = summaryLine(out, 2, 0, 0, 1);
    ASSERT_GE(screen.size(), last.size() + 2);
    EXPECT_EQ(screen.substr(screen.size() - last.size() - 2),
              "\r" + last.substr(0, last.size() - 1) + "\r\n");
}

TEST(LineRun, RecordsThatVanishOrAreCutMidRun) {
    TempDir dir;
    mkdir(dir.file("line").c_str(), 0755);
    std::vector<std::string> records;
    for (unsigned seed = 1; seed <= 12; ++seed)
        records.push_back(writeShot(
            dir.file("line/shot" + std::string(seed < 10 ? "0" : "") + std::to_string(seed) + ".sg2"),
            fieldShape(seed)));
    const std::string out = dir.file("out");
    RunningProgram program = startSorvane({"--line", out, dir.file("line")}, threads(1));
    // The folder has been listed once the first record's files are there;
    // one worker takes the records in order, so the last two are still to come.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fileExists(out + "/shot01.sg2.dispersion.ppm") &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(unlink(records[11].c_str()), 0);
    ASSERT_EQ(truncate(records[10].c_str(), 100), 0);
    const RunResult run = waitProgram(program);

    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.out, summaryLine(out, 10, 0, 0, 2));
    const std::vector<std::vector<std::string>> rows = rowsOf(out + "/summary.csv");
    ASSERT_EQ(rows.size(), 12u);
    for (std::size_t r = 0; r < 10; ++r) EXPECT_EQ(rows[r][1], "ok") << rows[r][0];
    const Bytes whole = buildSeg2(syntheticGather(fieldShape(11)));
    EXPECT_EQ(rows[10][2], readError(Bytes(whole.begin(), whole.begin() + 100)));
    EXPECT_EQ(rows[11][2], "Cannot open input file: " + records[11]);
}

// --- merging the folders of several runs

TEST(LineReport, MergesFoldersInOrderWithLinksThatResolve) {
    TempDir dir;
    for (const char *sub : {"a", "b", "runs", "runs/x", "runs/y"}) mkdir(dir.file(sub).c_str(), 0755);
    const std::string a1 = writeShot(dir.file("a/shot.sg2"), fieldShape(1, 12, 500));
    const std::string a2 = writeShot(dir.file("a/other, shot.sg2"), fieldShape(2, 12, 500));
    const std::string b1 = writeShot(dir.file("b/shot.sg2"), fieldShape(3, 12, 500));
    const std::string x = dir.file("runs/x"), y = dir.file("runs/y"), merged = dir.file("merged/here");
    // Folder x has the same record twice and a missing one; y repeats a name of x.
    ASSERT_EQ(runSorvane({"--line", x, a1, a2, dir.file("a/none.sg2"), a1}).status, 3);
    ASSERT_EQ(runSorvane({"--line", y, b1}).status, 0);

    const RunResult run = runSorvane({"--report", merged, x, y + "/"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "Warning: " + a1 + " appears 2 times (in " + x + ", " + x + ")\n");
    EXPECT_EQ(run.out, "Report of 5 records from 2 folders: 4 good, 0 check, 0 bad, 1 failed; report " +
                           merged + "/report.html\n");
    const std::string xSummary = readFile(x + "/summary.csv"), ySummary = readFile(y + "/summary.csv");
    EXPECT_EQ(readFile(merged + "/summary.csv"), xSummary + ySummary.substr(ySummary.find('\n') + 1));
    const std::string xCurves = readFile(x + "/curves.csv"), yCurves = readFile(y + "/curves.csv");
    EXPECT_EQ(readFile(merged + "/curves.csv"), xCurves + yCurves.substr(yCurves.find('\n') + 1));

    // Every link leads to a file of the run that wrote it.
    const std::string html = readFile(merged + "/report.html");
    std::vector<std::string> links;
    for (std::size_t at = 0; (at = html.find("href=\"", at)) != std::string::npos;) {
        at += 6;
        links.push_back(html.substr(at, html.find('"', at) - at));
    }
    const std::vector<std::string> expected = {
        "../../runs/x/shot.sg2.dispersion.png", "../../runs/x/other%2C%20shot.sg2.dispersion.png",
        "../../runs/x/shot.sg2~2.dispersion.png", "../../runs/y/shot.sg2.dispersion.png",
        "../../runs/x/shot.sg2_3shots.composite.png"};
    std::vector<std::string> figures;
    for (const std::string &link : links) {
        if (link.find(".png") != std::string::npos &&
            std::find(figures.begin(), figures.end(), link) == figures.end())
            figures.push_back(link);
        std::string path;  // percent-decoded
        for (std::size_t i = 0; i < link.size(); ++i) {
            if (link[i] != '%') {
                path += link[i];
                continue;
            }
            path += static_cast<char>(std::stoi(link.substr(i + 1, 2), nullptr, 16));
            i += 2;
        }
        EXPECT_TRUE(fileExists(merged + "/" + path)) << link;
    }
    EXPECT_EQ(figures, expected);
    // The thumbnail, figure and curve of each ok record and of the composite.
    EXPECT_EQ(links.size(), 4u * 3u + 3u);

    // A merged folder merges again; it has no records' files of its own to link.
    const RunResult again = runSorvane({"--report", dir.file("again"), merged});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(readFile(dir.file("again/summary.csv")), readFile(merged + "/summary.csv"));
    EXPECT_EQ(readFile(dir.file("again/report.html")).find("href="), std::string::npos);
}

// --- the parts

TEST(LineParts, CsvRowsReadWhatTheEncodersWrite) {
    struct Case {
        std::string text;
        std::vector<std::vector<std::string>> rows;
        std::string error;
    };
    const Case cases[] = {
        {"", {}, ""},
        {"a,b\n", {{"a", "b"}}, ""},
        {"a,b", {{"a", "b"}}, ""},
        {"a,\r\n,\n", {{"a", ""}, {"", ""}}, ""},
        {"a,", {{"a", ""}}, ""},
        {"\"x, \"\"y\"\"\nz\",w\nq\r", {{"x, \"y\"\nz", "w"}, {"q\r"}}, ""},
        {"\"\",\"\"\n", {{"", ""}}, ""},
        {"a\n\"open", {}, "row 2: a quoted field does not end"},
        {"\"a\"b,c", {}, "row 1: text after a closing quote"},
        {"a,b\"c", {}, "row 1: a quote inside a field that is not quoted"},
    };
    for (const Case &c : cases) {
        if (c.error.empty()) {
            EXPECT_EQ(csvRows(c.text), c.rows) << c.text;
        } else {
            try {
                csvRows(c.text);
                ADD_FAILURE() << "no error for " << c.text;
            } catch (const std::runtime_error &e) {
                EXPECT_EQ(std::string(e.what()), c.error);
            }
        }
    }
}

TEST(LineParts, SummariesReadBackAsTheyWereWritten) {
    RecordResult ok;
    ok.file = "day \"1\"/shot,1.sg2";
    ok.ok = true;
    ok.traces = 24;
    ok.samples = 1000;
    ok.interval = 0.1 + 0.2;
    ok.traceQc.resize(24);
    ok.traceQc[0].dead = true;
    ok.traceQc[23].reversed = ok.traceQc[23].spiky = true;
    ok.shotQc.geometry = ok.shotQc.weakCurve = true;
    ok.verdict = Verdict::Bad;
    for (double f : {5.0, 5.5, 7.25}) {
        CurvePoint p;
        p.frequency = f;
        p.velocity = 300.0 / 7.0 * f;
        p.velocityLow = std::nan("");
        p.velocityHigh = 1500;
        p.wavelength = p.velocity / f;
        p.coherence = 1e-300;
        p.flags.aliased = f > 6;
        p.flags.edge = p.flags.nearField = p.flags.longWavelength = p.flags.lowCoherence = f < 6;
        ok.curve.push_back(p);
    }
    RecordResult failed;
    failed.file = "x.sg2";
    failed.message = "Cannot write out/x.sg2.dispersion.png, \"full\"";
    failed.traces = 3;
    failed.samples = 10;
    failed.interval = 0.001;
    RecordResult unread;
    unread.file = "y.sg2";
    unread.message = "Cannot open input file: y.sg2";
    // The same record twice in a row: its points start again at the lowest frequency.
    const std::vector<RecordResult> line = {ok, failed, ok, unread, ok};

    const std::vector<RecordResult> back = readSummaries(summaryCsv(line), curvesCsv(line), "d");
    EXPECT_EQ(summaryCsv(back), summaryCsv(line));
    EXPECT_EQ(curvesCsv(back), curvesCsv(line));
    ASSERT_EQ(back.size(), 5u);
    EXPECT_EQ(back[2].curve.size(), 3u);
    EXPECT_EQ(back[4].curve.size(), 3u);

    // The rows below are of an older run's summary.csv, before the reason
    // column: it still reads.
    const std::string header =
        "file,status,message,traces,samples,interval_s,verdict,trace_flags,shot_flags,curve_points,"
        "curve_fmin_hz,curve_fmax_hz\n";
    const std::string curves = std::string(curvesCsvHeader) + "\n";
    const std::pair<std::pair<std::string, std::string>, std::string> bad[] = {
        {{"", curves}, "d/summary.csv does not start with the header of a line run's file"},
        {{header, "frequency_hz\n"}, "d/curves.csv does not start with the header of a line run's file"},
        {{header + "a,ok\n", curves}, "d/summary.csv row 2: 2 fields, not 12"},
        {{header + "a,fine,,,,,good,,,,,\n", curves}, "d/summary.csv row 2: unknown status \"fine\""},
        {{header + "a,ok,,2,5,0.001,great,,,,,\n", curves},
         "d/summary.csv row 2: unknown verdict \"great\""},
        {{header + "a,ok,,2,5,0.001,check,3:dead,,,,\n", curves},
         "d/summary.csv row 2: no channel \"3:dead\""},
        {{header + "a,ok,,2,5,0.001,check,1:deaf,,,,\n", curves},
         "d/summary.csv row 2: unknown trace flag \"deaf\""},
        {{header + "a,ok,,2,5,0.001,check,,skew,,,\n", curves},
         "d/summary.csv row 2: unknown shot flag \"skew\""},
        {{header + "a,ok,,-2,5,0.001,good,,,,,\n", curves},
         "d/summary.csv row 2: \"-2\" is not a count"},
        {{header + "a,ok,,2,5,1ms,good,,,,,\n", curves}, "d/summary.csv row 2: \"1ms\" is not a number"},
        {{header + "a,ok,,2,5,0.001,good,,,,,\n", curves + "a,5,x,,,,,\n"},
         "d/curves.csv row 2: \"x\" is not a number"},
        {{header + "a,ok,,2,5,0.001,good,,,,,\n", curves + "a,5,1,,,,,wobbly\n"},
         "d/curves.csv row 2: unknown curve flag \"wobbly\""},
        {{header + "a,error,m,,,,bad,,,,,\n", curves + "a,5,1,,,,,\n"},
         "d/curves.csv row 2 belongs to no record of d/summary.csv"},
        {{header + "a,ok,,2,5,0.001,good,,,,,\n", curves + "\"a,5\n"},
         "d/curves.csv row 2: a quoted field does not end"},
    };
    for (const auto &c : bad) {
        try {
            readSummaries(c.first.first, c.first.second, "d");
            ADD_FAILURE() << "no error for " << c.second;
        } catch (const std::runtime_error &e) {
            EXPECT_EQ(std::string(e.what()), c.second);
        }
    }
}

// A line's inversions and a profile read back as they were written; what
// the writers would not have written is refused, naming the file and row.
TEST(LineParts, InversionsAndProfilesReadBackAsTheyWereWritten) {
    LineInversion result;
    result.name = "spread \"1\", 4 shots";
    result.position_m = 0.1 + 0.2;
    result.vs30Median = 203.8;
    result.vs30P05 = 190.25;
    result.vs30P95 = 1e3 / 3;
    result.siteClass = "D";
    result.investigationDepth_m = 12.5;
    result.vs30Extrapolated = true;
    result.unreliable = "no model fits";
    result.profileFile = "../day 1/spread.profile.csv";
    LineInversion failed;
    failed.name = "=lone.sg2";
    failed.position_m = std::nan("");
    failed.error = "lone.sg2: 2 unflagged points, the inversion needs at least 6";
    const std::vector<LineInversion> line = {result, failed};
    EXPECT_EQ(inversionsCsv(readInversionsCsv(inversionsCsv(line), "i.csv")), inversionsCsv(line));
    const std::vector<LineInversion> back = readInversionsCsv(inversionsCsv(line), "i.csv");
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].position_m, result.position_m);
    EXPECT_EQ(back[0].vs30P95, result.vs30P95);
    EXPECT_TRUE(back[0].vs30Extrapolated);
    EXPECT_EQ(back[1].name, failed.name);
    EXPECT_TRUE(std::isnan(back[1].position_m));

    const std::string profile = std::string(profileCsvHeader) +
                                "\n0,100,110,120,130,140\n2.5,150,160,170,180,190\n";
    const VsProfile vs = readProfileCsv(profile, "p.csv");
    EXPECT_EQ(vs.depth_m, (std::vector<double>{0, 2.5}));
    EXPECT_EQ(vs.p95, (std::vector<double>{140, 190}));

    const std::string head = std::string(inversionsCsvHeader) + "\n";
    const std::string ok = "s,1,200,190,210,D,12,";
    const std::pair<std::string, std::string> bad[] = {
        {ok + "no,,,s.csv\n", "i.csv does not start with the header of a line run's file"},
        {head + ok + "maybe,,,s.csv\n", "i.csv row 2: extrapolated is \"maybe\", not yes or no"},
        {head + "s,1,,190,210,D,12,no,,,s.csv\n", "i.csv row 2: a result without its Vs30 or depth"},
        {head + ok + "no,,,/etc/s.csv\n",
         "i.csv row 2: the profile \"/etc/s.csv\" is not a path inside the line's folders"},
        {head + ",1,,,,,,,,failed,\n", "i.csv row 2: no name"},
    };
    const auto refused = [](const auto &read, const std::pair<std::string, std::string> &c) {
        try {
            read(c.first);
            ADD_FAILURE() << "no error for " << c.second;
        } catch (const std::runtime_error &e) {
            EXPECT_EQ(std::string(e.what()), c.second);
        }
    };
    for (const auto &c : bad) refused([](const std::string &t) { readInversionsCsv(t, "i.csv"); }, c);
    const std::string top = std::string(profileCsvHeader) + "\n";
    const std::pair<std::string, std::string> badProfiles[] = {
        {top, "p.csv holds no depth"},
        {top + "0,1,2,3,4,5\n0,1,2,3,4,5\n", "p.csv row 3: the depths do not increase"},
        {top + "0,1,2,,4,5\n", "p.csv row 2: \"\" is not a number"},
        {top + "0,1,2,inf,4,5\n", "p.csv row 2: \"inf\" is not a number"},
    };
    for (const auto &c : badProfiles)
        refused([](const std::string &t) { readProfileCsv(t, "p.csv"); }, c);
}

TEST(LineReport, RunsSayWhatTheyWereMadeWithAndAMergeWarnsWhenTheyDiffer) {
    TempDir dir;
    const std::string shot = writeShot(dir.file("shot.sg2"), fieldShape(1, 12, 500));
    const std::string other = writeShot(dir.file("other.sg2"), fieldShape(2, 12, 500));
    RunOptions fixed;
    fixed.env = {"SOURCE_DATE_EPOCH=1700000000"};
    ASSERT_EQ(runSorvane({"--line", dir.file("a"), shot}, fixed).status, 0);
    ASSERT_EQ(
        runSorvane({"--line", dir.file("b"), other, "--limits", "5", "60", "50", "1000"}, fixed).status,
        0);
    ASSERT_EQ(runSorvane({"--line", dir.file("c"), shot, "--spread", "2", "1"}, fixed).status, 0);
    // Then the digests of the tables written with it.
    EXPECT_EQ(readFile(dir.file("a/run.csv")),
              "key,value\nprogram,Sorvane 1.01\ndate,2023-11-14T22:13:20Z\nlimits,default\n"
              "geometry,headers\nsummary_digest," +
                  digestText(fileDigest(readFile(dir.file("a/summary.csv")))) + "\ncurves_digest," +
                  digestText(fileDigest(readFile(dir.file("a/curves.csv")))) + "\n");
    EXPECT_EQ(readRunCsv(readFile(dir.file("b/run.csv")), "b/run.csv").limits, "5 60 50 1000");

    struct Case {
        std::vector<std::string> dirs;
        std::vector<std::string> warnings;
    };
    const std::string a = dir.file("a"), b = dir.file("b"), c = dir.file("c");
    const Case cases[] = {
        {{a, b}, {"The folders differ in limits: " + a + " (default), " + b + " (5 60 50 1000)"}},
        {{a, c},
         {"The folders differ in geometry: " + a + " (headers), " + c + " (--spread 2 1)",
          shot + " appears 2 times (in " + a + ", " + c + ")"}},
    };
    for (const Case &k : cases) {
        std::vector<std::string> args = {"--report", dir.file("merged")};
        args.insert(args.end(), k.dirs.begin(), k.dirs.end());
        const RunResult run = runSorvane(args, fixed);
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string html = readFile(dir.file("merged/report.html"));
        std::string err;
        for (const std::string &warning : k.warnings) {
            err += "Warning: " + warning + "\n";
            // The paths hold no character that the page escapes.
            EXPECT_NE(html.find("<li>Warning: " + warning + "</li>"), std::string::npos) << warning;
        }
        EXPECT_EQ(run.err, err);
    }
    // The merged folder's own run.csv says "mixed" where the runs differ.
    runSorvane({"--report", dir.file("merged"), a, b}, fixed);
    const LineRun merged = readRunCsv(readFile(dir.file("merged/run.csv")), "run.csv");
    EXPECT_EQ(merged.limits, "mixed");
    EXPECT_EQ(merged.geometry, "headers");
    // A run of an older version has no run.csv: its settings are unknown.
    unlink(dir.file("b/run.csv").c_str());
    EXPECT_NE(runSorvane({"--report", dir.file("merged"), a, b}).err.find(b + " (unknown)"),
              std::string::npos);
}

// The verdicts a geophysicist gives the real records on their figures
// (docs/qc-verdicts.md says why for each).
TEST(LineRun, RealRecordsGetTheVerdictsTheirFiguresShow) {
    SKIP_WITHOUT_DATA("seg2");
    SKIP_WITHOUT_DATA("masw-benchmarks");
    TempDir dir;
    const RunResult field = runSorvane({"--line", dir.file("field"), dataDir() + "/seg2"});
    EXPECT_EQ(field.status, 3) << field.err;
    const RunResult benchmarks = runSorvane(
        {"--line", dir.file("benchmarks"), dataDir() + "/masw-benchmarks"});
    EXPECT_EQ(benchmarks.status, 0) << benchmarks.err;
    EXPECT_EQ(benchmarks.out, summaryLine(dir.file("benchmarks"), 24, 0, 0, 0));

    // file, status, verdict, shot flags
    const std::vector<std::vector<std::string>> expected = {
        {"PH5__15001.dat", "error", "bad", ""},
        {"PyRefra__Rec_00001.seg2", "ok", "check", "partial_curve"},
        {"PyRefra__Rec_00002.seg2", "ok", "check", "geometry;partial_curve"},
        {"Refrapy__field_example_02_1.dat", "ok", "check", ""},
        {"Refrapy__field_example_02_4.dat", "ok", "check", "partial_curve"},
        {"graphSEG2__102.dat", "ok", "check", "partial_curve"},
        {"graphSEG2__206.dat", "ok", "check", ""},
        {"obspy__20130107_103041000.CET.3c.cont.0.seg2", "error", "bad", ""},
        {"obspy__20180307_031245000.0.seg2", "error", "bad", ""},
        {"swprocess__wghs_11.dat", "ok", "good", ""},
        {"swprocess__wghs_26.dat", "ok", "check", ""},
    };
    const std::vector<std::vector<std::string>> rows = rowsOf(dir.file("field/summary.csv"));
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t r = 0; r < rows.size(); ++r) {
        EXPECT_EQ(rows[r][0], dataDir() + "/seg2/" + expected[r][0]);
        EXPECT_EQ((std::vector<std::string>{rows[r][1], rows[r][6], rows[r][8]}),
                  (std::vector<std::string>{expected[r][1], expected[r][2], expected[r][3]}))
            << expected[r][0] << ": " << rows[r][12];
        EXPECT_EQ(rows[r][12].empty(), rows[r][1] == "error") << expected[r][0];
    }
}

// --invert: a spread of two shots (one gather given twice) inverted as its composite, a
// good record alone on its spread inverted by itself; their Vs30 at the end
// of the summary rows, which a merge reads back, and the Vs section in the
// report.
TEST(LineRun, InvertGivesEachSpreadItsVs30) {
    SKIP_WITHOUT_DATA("masw-benchmarks");
    TempDir dir;
    const std::string data = dataDir() + "/masw-benchmarks/";
    const RunResult run = runSorvane(
        {"--line", dir.file("out"), data + "swprocess_model1_46m-2m_src-10m.sg2",
         data + "swprocess_model1_46m-2m_src-10m.sg2", data + "oysand_x10m.sg2", "--invert"},
        RunOptions{{}, {}, "", 900});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string summary = readFile(dir.file("out/summary.csv"));
    EXPECT_EQ(summary.substr(0, summary.find('\n')),
              std::string(summaryCsvHeader) + ",vs30_mps,vs30_p05,vs30_p95,site_class");
    const std::vector<std::vector<std::string>> rows = rowsOf(dir.file("out/summary.csv"));
    ASSERT_EQ(rows.size(), 3u);
    for (const auto &row : rows) {
        ASSERT_EQ(row.size(), 19u);
        const double vs30 = std::stod(row[15]), low = std::stod(row[16]), high = std::stod(row[17]);
        EXPECT_TRUE(low <= vs30 && vs30 <= high && vs30 > 80 && vs30 < 400) << row[0];
        EXPECT_EQ(row[18], siteClassAsce722(vs30)) << row[0];
    }
    EXPECT_NE(rows[0][13], "");
    EXPECT_EQ(rows[0][13], rows[1][13]);  // one spread, one composite, one Vs30
    EXPECT_EQ(rows[0][15], rows[1][15]);
    EXPECT_EQ(rows[2][13], "");
    const std::string report = readFile(dir.file("out/report.html"));
    EXPECT_NE(report.find("<h2>Shear-wave velocity along the line</h2>"), std::string::npos);
    EXPECT_NE(report.find("<h3>Vs30 along the line</h3>"), std::string::npos);
    EXPECT_EQ(report.find("src=\"http"), std::string::npos);

    // Each inversion's profile lies beside its spread's composite or its
    // record's curve, the same as --invert makes of that composite.
    const std::string spread = rows[0][13];
    const RunResult alone = runSorvane(
        {"--invert", dir.file("alone"), dir.file("out/" + spread + ".composite.csv")},
        RunOptions{{}, {}, "", 900});
    ASSERT_EQ(alone.status, 0) << alone.err;
    EXPECT_EQ(readFile(dir.file("out/" + spread + ".profile.csv")),
              readFile(dir.file("alone/profile.csv")));
    EXPECT_EQ(readFile(dir.file("out/oysand_x10m.sg2.profile.csv")).rfind("depth_m,vs_p05,", 0), 0u);
    // The report's table of inversions links each profile.
    EXPECT_NE(report.find("<a href=\"" + spread + ".profile.csv\">" + spread + "</a>"),
              std::string::npos)
        << spread;
    EXPECT_NE(report.find("<a href=\"oysand_x10m.sg2.profile.csv\">oysand_x10m.sg2</a>"),
              std::string::npos);

    // A merge keeps the columns; a run without --invert has none.
    const RunResult merged = runSorvane({"--report", dir.file("merged"), dir.file("out")});
    ASSERT_EQ(merged.status, 0) << merged.err;
    EXPECT_EQ(rowsOf(dir.file("merged/summary.csv"))[2][15], rows[2][15]);
    // It shows the same Vs section, each profile linked where its run wrote
    // it, and keeps the inversions for a merge of merges.
    const auto section = [](const std::string &page) {
        return page.substr(page.find("<h2>Shear-wave velocity along the line</h2>"));
    };
    const std::string mergedReport = readFile(dir.file("merged/report.html"));
    ASSERT_NE(mergedReport.find("<h2>Shear-wave velocity along the line</h2>"), std::string::npos);
    std::string relinked = section(report);
    for (std::size_t at = 0; (at = relinked.find("<a href=\"", at)) != std::string::npos; at += 9)
        relinked.insert(at + 9, "../out/");
    EXPECT_EQ(section(mergedReport), relinked);
    const std::vector<std::vector<std::string>> inverted = rowsOf(dir.file("out/inversions.csv")),
                                                remerged = rowsOf(dir.file("merged/inversions.csv"));
    ASSERT_EQ(inverted.size(), 2u);  // the spread and oysand_x10m.sg2
    ASSERT_EQ(remerged.size(), inverted.size());
    for (std::size_t r = 0; r < inverted.size(); ++r) {
        std::vector<std::string> expected = inverted[r];
        expected.back() = "../out/" + expected.back();
        EXPECT_EQ(remerged[r], expected);
    }
    const RunResult twice = runSorvane({"--report", dir.file("twice"), dir.file("merged")});
    ASSERT_EQ(twice.status, 0) << twice.err;
    EXPECT_EQ(section(readFile(dir.file("twice/report.html"))), relinked);
    // An inversions.csv its run.csv does not name is refused; a profile
    // that is gone is listed with the spreads that could not be inverted.
    const std::string table = readFile(dir.file("out/inversions.csv"));
    writeBytes(dir.file("out/inversions.csv"), Bytes(table.begin(), table.end() - 2));
    const RunResult mixed = runSorvane({"--report", dir.file("mixed"), dir.file("out")});
    EXPECT_EQ(mixed.status, 2);
    EXPECT_EQ(mixed.err, "Error: " + dir.file("out") +
                             " holds files of two runs: its inversions.csv is not the one its "
                             "run.csv names\n");
    writeBytes(dir.file("out/inversions.csv"), Bytes(table.begin(), table.end()));
    ASSERT_EQ(std::rename(dir.file("out/oysand_x10m.sg2.profile.csv").c_str(),
                          dir.file("out/kept.csv").c_str()),
              0);
    const RunResult gone = runSorvane({"--report", dir.file("gone"), dir.file("out")});
    ASSERT_EQ(gone.status, 0) << gone.err;
    EXPECT_NE(
        readFile(dir.file("gone/report.html"))
            .find("<li>oysand_x10m.sg2: Cannot read " + dir.file("out/oysand_x10m.sg2.profile.csv")),
        std::string::npos);
    ASSERT_EQ(std::rename(dir.file("out/kept.csv").c_str(),
                          dir.file("out/oysand_x10m.sg2.profile.csv").c_str()),
              0);
    const RunResult plain = runSorvane({"--line", dir.file("plain"), data + "oysand_x10m.sg2"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    const std::string plainSummary = readFile(dir.file("plain/summary.csv"));
    EXPECT_EQ(plainSummary.substr(0, plainSummary.find('\n')), summaryCsvHeader);
    EXPECT_EQ(readFile(dir.file("plain/report.html")).find("Shear-wave"), std::string::npos);

    // Run again without --invert, its profiles go: they no longer belong to
    // the curves beside them. Another file of that name stays.
    const std::string mine = "mine\n";
    writeBytes(dir.file("out/" + spread + ".profile.csv"), Bytes(mine.begin(), mine.end()));
    const RunResult again = runSorvane(
        {"--line", dir.file("out"), data + "swprocess_model1_46m-2m_src-10m.sg2",
         data + "swprocess_model1_46m-2m_src-10m.sg2", data + "oysand_x10m.sg2"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NE(access(dir.file("out/oysand_x10m.sg2.profile.csv").c_str(), F_OK), 0);
    EXPECT_EQ(readFile(dir.file("out/" + spread + ".profile.csv")), mine);
    // So do its inversions, and a merge of it has no Vs section.
    EXPECT_NE(access(dir.file("out/inversions.csv").c_str(), F_OK), 0);
    ASSERT_EQ(runSorvane({"--report", dir.file("later"), dir.file("out")}).status, 0);
    EXPECT_EQ(readFile(dir.file("later/report.html")).find("Shear-wave"), std::string::npos);
}

// A spread whose curve rises with frequency (model 2's stiff top layer)
// carries the inversion's warning into the report's table.
TEST(LineRun, InvertMarksAnUnreliableSpread) {
    SKIP_WITHOUT_DATA("masw-benchmarks");
    TempDir dir;
    const RunResult run = runSorvane(
        {"--line", dir.file("out"), dataDir() + "/masw-benchmarks/swprocess_model2_46m-2m_src-10m.sg2",
         "--invert"},
        RunOptions{{}, {}, "", 900});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string report = readFile(dir.file("out/report.html"));
    EXPECT_NE(report.find("<th>Note</th>"), std::string::npos);
    EXPECT_NE(report.find("<span class=\"warnings\">unreliable: the curve rises with frequency from "
                          "13.7 to 26.4 Hz, which needs --reversals</span>"),
              std::string::npos);
}

TEST(LineParts, OutputNamesAndRelativeLinks) {
    EXPECT_EQ(
        outputStems({"a/s.sg2", "b/s.sg2", "S.SG2", "s.sg2~2", "c/s.sg2", "t.sg2", "/x/"}),
        (std::vector<std::string>{"s.sg2", "s.sg2~2", "S.SG2~3", "s.sg2~2~2", "s.sg2~4", "t.sg2", ""}));
    const std::pair<std::pair<const char *, const char *>, const char *> cases[] = {
        {{"/a/b", "/a/b"}, "."},    {{"/a/b", "/a/b/c"}, "c"},
        {{"/a/b/c", "/a/b"}, ".."}, {{"/a/b/m", "/a/x/y"}, "../../x/y"},
        {{"/", "/a"}, "a"},         {{"/a", "/"}, ".."},
        {{"/ab", "/a"}, "../a"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(relativePath(c.first.first, c.first.second), c.second)
            << c.first.first << " " << c.first.second;
}
