// The command line as a user meets it: the built program, its standard
// output, standard error and exit status, compared byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/app.h"
#include "support.h"

using namespace sorvane;

namespace {

const char *usageText =
    "Sorvane 1.01\n"
    "Usage:\n"
    "  sorvane_lubuntu16                 open graphical file selector\n"
    "  sorvane_lubuntu16 file.sg2        open file, then ask analysis limits\n"
    "  sorvane_lubuntu16 --version       print application version\n"
    "  sorvane_lubuntu16 --info file.sg2 print interpreted SEG-2 information\n"
    "  sorvane_lubuntu16 --pgm out.pgm file.sg2 [fmin fmax vmin vmax]\n"
    "  sorvane_lubuntu16 --ppm out.ppm file.sg2 [fmin fmax vmin vmax]\n";

const char *preprocessingLine =
    "Preprocessing: per-trace DC removal, 5% cosine taper, adaptive anti-alias decimation\n";

// n traces of `samples` samples; receiver x and interval as keyword text.
std::string writeRecord(const TempDir &dir, const std::string &name, int n, int samples,
                        const std::string &interval, double firstX, double stepX,
                        const std::string &source = "SOURCE_LOCATION 0 0 0") {
    FileShape shape;
    if (!interval.empty()) shape.strings.push_back("SAMPLE_INTERVAL " + interval);
    if (!source.empty()) shape.strings.push_back(source);
    for (int i = 0; i < n; ++i) {
        TraceShape t;
        t.samples.assign(static_cast<std::size_t>(samples), static_cast<double>(i % 3));
        char line[64];
        std::snprintf(line, sizeof line, "RECEIVER_LOCATION %g", firstX + stepX * i);
        if (!std::isnan(stepX)) t.strings.push_back(line);  // NaN: no receiver keyword
        shape.traces.push_back(t);
    }
    std::string path = dir.file(name);
    writeBytes(path, buildSeg2(shape));
    return path;
}

void expectRun(const std::vector<std::string> &args, int status, const std::string &out,
               const std::string &err, const RunOptions &options = {}) {
    RunResult r = runSorvane(args, options);
    std::string what;
    for (const std::string &a : args) what += a + " ";
    EXPECT_EQ(r.status, status) << what;
    EXPECT_EQ(r.out, out) << what;
    EXPECT_EQ(r.err, err) << what;
}

}  // namespace

TEST(CommandLine, DispatchAndUsage) {
    TempDir dir;
    std::string record = writeRecord(dir, "a.sg2", 2, 10, "0.001", 0, 1);
    expectRun({"--version"}, 0, "Sorvane 1.01\n", "");
    expectRun({"--version", "--info", "x"}, 0, "Sorvane 1.01\n", "");
    expectRun({"--info"}, 1, "", usageText);
    for (const char *mode : {"--pgm", "--ppm"}) {
        expectRun({mode}, 1, "", usageText);
        expectRun({mode, "out"}, 1, "", usageText);
        expectRun({mode, "o", record, "1", "2"}, 1, "", usageText);
        expectRun({mode, "o", record, "1", "2", "3", "4", "5"}, 1, "", usageText);
    }
    // Options are case-sensitive: anything else is a file for the
    // interactive mode, which needs a display first.
    RunOptions noDisplay;
    noDisplay.unset = {"DISPLAY"};
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {}, {"--HELP"}, {"-help"}, {"--VERSION"}, {"--Curve"}, {record}, {"-"}})
        expectRun(args, 2, "", "Error: Cannot open X display\n", noDisplay);
}

// The program's run path names no folder but its modules': a user's folder
// of records may hold anything, and files there named like the program's
// libraries or modules are never loaded (an empty run-path entry would make
// the loader try them first).
TEST(CommandLine, NothingIsLoadedFromTheCurrentFolder) {
    TempDir dir;
    const std::string record = writeRecord(dir, "a.sg2", 24, 300, "0.001", 0, 1);
    for (const char *name :
         {"libsleef.so.3", "libm.so.6", "libgcc_s.so.1", "libc.so.6", "libstdc++.so.6", "libcairo.so.2",
          "libpng16.so.16", "libfreetype.so.6", "libisal.so.2", "libX11.so.6", "sorvane_figures.so",
          "sorvane_interactive.so"}) {
        std::ofstream(dir.file(name)) << "not a library\n";
    }
    RunOptions inside;
    inside.directory = dir.path;
    EXPECT_EQ(runSorvane({"--version"}, inside).status, 0);
    const RunResult figure = runSorvane({"--figure", "out.png", "a.sg2", "--spread", "5", "1"}, inside);
    EXPECT_EQ(figure.status, 0) << figure.err;
    EXPECT_EQ(figure.out, "Wrote out.png (1600x1000 pixels)\n");
}

// The interactive driver is a module loaded when that mode starts: the
// command-line modes run without it and never load the X libraries, and a
// missing module is one clear error.
// The modes that need neither a display nor cairo load neither; the
// interactive mode and the figure modes load their own module.
TEST(CommandLine, OnlyTheInteractiveModeLoadsTheDisplayModule) {
    TempDir dir;
    const std::string record = writeRecord(dir, "a.sg2", 24, 300, "0.001", 0, 1);
    const std::string out = dir.file("out.ppm");
    RunOptions traced;
    traced.env = {"LD_DEBUG=files"};
    traced.unset = {"DISPLAY"};
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {"--version"},
             {"--info", record},
             {"--pgm", out, record},
             {"--ppm", out, record},
             {"--curve", dir.file("out.csv"), record, "--spread", "5", "1"}}) {
        const RunResult run = runSorvane(args, traced);
        EXPECT_EQ(run.status, 0) << args[0];
        for (const char *library : {"libX11", "libcairo", "sorvane_interactive", "sorvane_figures"})
            EXPECT_EQ(run.err.find(library), std::string::npos) << args[0] << " loads " << library;
    }
    // The check above would see the libraries: the interactive mode loads
    // X11, a figure cairo, each through its own module.
    const RunResult interactive = runSorvane({record}, traced);
    EXPECT_EQ(interactive.status, 2);
    EXPECT_NE(interactive.err.find("libX11"), std::string::npos);
    EXPECT_EQ(interactive.err.find("sorvane_figures"), std::string::npos);
    const RunResult figure = runSorvane({"--figure", dir.file("out.png"), record, "--spread", "5", "1"},
                                        traced);
    EXPECT_EQ(figure.status, 0);
    EXPECT_NE(figure.err.find("libcairo"), std::string::npos);
    EXPECT_NE(figure.err.find("sorvane_figures"), std::string::npos);
    EXPECT_EQ(figure.err.find("sorvane_interactive"), std::string::npos);

    // A copy of the program without its module beside it.
    const std::string alone = dir.file("sorvane");
    {
        const std::string program = readFile(SORVANE_BINARY);
        std::FILE *file = std::fopen(alone.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(std::fwrite(program.data(), 1, program.size(), file), program.size());
        ASSERT_EQ(std::fclose(file), 0);
        ASSERT_EQ(chmod(alone.c_str(), 0755), 0);
    }
    RunResult run = runProgram({alone, "--ppm", out, record});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Wrote " + out + " using Turbo/Enhanced display, grid 110x130, decimation 2x\n");
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{{}, {record}}) {
        args.insert(args.begin(), alone);
        run = runProgram(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err,
                  "Error: Cannot load sorvane_interactive.so: cannot open shared object file: No such "
                  "file or directory\n");
    }
    run = runProgram({alone, "--figure", dir.file("out.png"), record});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err,
              "Error: Cannot load sorvane_figures.so: cannot open shared object file: No such file or "
              "directory\n");
}

TEST(CommandLine, InfoReportsTheRecord) {
    TempDir dir;
    std::string line1 = writeRecord(dir, "line1.sg2", 24, 1000, "0.002", 10, 2);
    expectRun({"--info", line1, "ignored.sg2"}, 0,
              "File: " + line1 +
                  "\nTraces: 24\nSamples/trace: 1000\nSample interval: 0.002 s\n"
                  "Nyquist frequency: 250 Hz\nShot position: 0 0 0\n"
                  "Receiver position range X: 10 to 56\nSource-receiver offset range: 10 to 56 m\n" +
                  preprocessingLine,
              "");

    struct Case {
        const char *name;
        std::string path;
        std::string middle;  // lines from the sample interval to the offsets
    } cases[] = {
        {"default interval, no geometry", writeRecord(dir, "bare.sg2", 5, 8, "", 0, std::nan(""), ""),
         "Sample interval: 0.001 s\nNyquist frequency: 500 Hz\nShot position: 0 0 0\n"
         "Receiver position range X: 0 to 4\nSource-receiver offset range: 0 to 4 m\n"},
        {"scientific interval, reversed spread",
         writeRecord(dir, "rev.sg2", 3, 8, "2e-05", 30, -10, "SOURCE_LOCATION 35 1.5e6 -2"),
         "Sample interval: 2e-05 s\nNyquist frequency: 25000 Hz\nShot position: 35 1.5e+06 -2\n"
         "Receiver position range X: 30 to 10\n"
         "Source-receiver offset range: 1.5e+06 to 1.5e+06 m\n"},
        {"fractions",
         writeRecord(dir, "frac.sg2", 2, 8, "0.00025", 0.125, 1.0 / 3, "SOURCE_LOCATION -1.5"),
         "Sample interval: 0.00025 s\nNyquist frequency: 2000 Hz\nShot position: -1.5 0 0\n"
         "Receiver position range X: 0.125 to 0.458333\n"
         "Source-receiver offset range: 1.625 to 1.95833 m\n"},
    };
    for (const Case &c : cases) {
        RunResult r = runSorvane({"--info", c.path});
        EXPECT_EQ(r.status, 0) << c.name;
        const std::size_t from = r.out.find("Sample interval"), to = r.out.find("Preprocessing");
        ASSERT_NE(from, std::string::npos) << c.name;
        EXPECT_EQ(r.out.substr(from, to - from), c.middle) << c.name;
    }
}

TEST(CommandLine, InfoErrors) {
    TempDir dir;
    std::string one = writeRecord(dir, "one.sg2", 1, 8, "0.001", 0, 1);
    writeBytes(dir.file("bad.sg2"), Bytes(40, 0));
    struct Case {
        std::string path, message;
    } cases[] = {
        {dir.file("missing.sg2"), "Cannot open input file: " + dir.file("missing.sg2")},
        {dir.path, "Cannot open input file: " + dir.path},
        {one, "At least two traces are required"},
        {dir.file("bad.sg2"), "Not a supported little-endian SEG-2 file"},
    };
    for (const Case &c : cases) expectRun({"--info", c.path}, 2, "", "Error: " + c.message + "\n");
}

TEST(CommandLine, InfoOnRealRecords) {
    SKIP_WITHOUT_DATA("seg2");
    struct Case {
        const char *file;
        const char *facts;  // traces to receiver range, as reported
    } cases[] = {
        {"swprocess__wghs_11.dat",
         "Traces: 24\nSamples/trace: 1500\nSample interval: 0.001 s\nNyquist frequency: 500 Hz\n"
         "Shot position: -10 0 0\nReceiver position range X: 0 to 46\n"
         "Source-receiver offset range: 10 to 56 m\n"},
        {"swprocess__wghs_26.dat",
         "Traces: 24\nSamples/trace: 1500\nSample interval: 0.001 s\nNyquist frequency: 500 Hz\n"
         "Shot position: 51 0 0\nReceiver position range X: 0 to 46\n"
         "Source-receiver offset range: 5 to 51 m\n"},
        {"Refrapy__field_example_02_1.dat",
         "Traces: 24\nSamples/trace: 4000\nSample interval: 0.00025 s\nNyquist frequency: 2000 Hz\n"
         "Shot position: -2.5 0 0\nReceiver position range X: 0 to 115\n"
         "Source-receiver offset range: 2.5 to 117.5 m\n"},
        {"Refrapy__field_example_02_4.dat",
         "Traces: 24\nSamples/trace: 4000\nSample interval: 0.00025 s\nNyquist frequency: 2000 Hz\n"
         "Shot position: 57.5 0 0\nReceiver position range X: 0 to 115\n"
         "Source-receiver offset range: 2.5 to 57.5 m\n"},
        {"graphSEG2__102.dat",
         "Traces: 24\nSamples/trace: 4000\nSample interval: 0.000125 s\nNyquist frequency: 4000 Hz\n"
         "Shot position: -1.5 0 0\nReceiver position range X: 0 to 69\n"
         "Source-receiver offset range: 1.5 to 70.5 m\n"},
        {"graphSEG2__206.dat",
         "Traces: 24\nSamples/trace: 8000\nSample interval: 6.25e-05 s\nNyquist frequency: 8000 Hz\n"
         "Shot position: 54.5 0 0\nReceiver position range X: 55 to 78\n"
         "Source-receiver offset range: 0.5 to 23.5 m\n"},
        {"PyRefra__Rec_00001.seg2",
         "Traces: 60\nSamples/trace: 4096\nSample interval: 0.00025 s\nNyquist frequency: 2000 Hz\n"
         "Shot position: 0 0 0\nReceiver position range X: 0 to 59\n"
         "Source-receiver offset range: 0 to 59 m\n"},
        {"PyRefra__Rec_00002.seg2",
         "Traces: 60\nSamples/trace: 4096\nSample interval: 0.00025 s\nNyquist frequency: 2000 Hz\n"
         "Shot position: 1 0 0\nReceiver position range X: 0 to 59\n"
         "Source-receiver offset range: 0 to 58 m\n"},
        {"PH5__15001.dat",
         "Traces: 60\nSamples/trace: 4000\nSample interval: 0.0005 s\nNyquist frequency: 1000 Hz\n"
         "Shot position: 0 0 0\nReceiver position range X: 100 to 100\n"
         "Source-receiver offset range: 100 to 100 m\n"},
        {"obspy__20130107_103041000.CET.3c.cont.0.seg2",
         "Traces: 3\nSamples/trace: 2000\nSample interval: 0.001 s\nNyquist frequency: 500 Hz\n"
         "Shot position: 0 0 0\nReceiver position range X: 0 to 2\n"
         "Source-receiver offset range: 0 to 2 m\n"},
    };
    for (const Case &c : cases) {
        const std::string path = dataDir() + "/seg2/" + c.file;
        expectRun({"--info", path}, 0, "File: " + path + "\n" + c.facts + preprocessingLine, "");
    }
    const std::string packed = dataDir() + "/seg2/obspy__20180307_031245000.0.seg2";
    expectRun({"--info", packed}, 2, "", "Error: Unsupported SEG-2 sample format 3\n");
}

// --help and -h: the whole help on standard output, whatever follows.
TEST(CommandLine, HelpListsModesLimitsFlagsKeysAndStatuses) {
    const RunResult help = runSorvane({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.rfind("Sorvane 1.01", 0), 0u);
    for (const char *text :
         {"--version",
          "--info file.sg2",
          "--pgm out.pgm file.sg2 [fmin fmax vmin vmax]",
          "--ppm out.ppm file.sg2 [fmin fmax vmin vmax]",
          "--curve out.csv file.sg2 [fmin fmax vmin vmax]",
          "--figure out.png|svg|pdf file.sg2 [fmin fmax vmin vmax] [options]",
          "--map NAME",
          "turbo (default), viridis, inferno or grey",
          "--contrast NAME",
          "normal, enhanced (default) or strong",
          "--size WxH",
          "--traces",
          "Geometry options (--curve, --figure, --combine, --line;",
          "--line OUTDIR INPUT... [--limits fmin fmax vmin vmax]",
          "--report OUTDIR DIR...",
          "<name>.dispersion.png",
          "summary.csv",
          "--help | -h",
          "graphical file chooser",
          "default 5 to min(100, 0.45 / sample interval)",
          "default 50 to 1500",
          "frequency_hz,velocity_mps,velocity_low_mps,velocity_high_mps,wavelength_m,coherence,flags",
          "aliased",
          "near_field",
          "long_wavelength",
          "low_coherence",
          "edge",
          "3 x sqrt(pi / (4 N))",
          "1 2 3 4",
          "Q, Esc",
          "SORVANE_THREADS",
          "Exit status:",
          "0  success",
          "1  usage error",
          "2  error",
          "3  --line: some records failed"})
        EXPECT_NE(help.out.find(text), std::string::npos) << text;
    for (const char *key : {"C ", "P ", "R ", "S "})
        EXPECT_NE(help.out.find(std::string("\n  ") + key), std::string::npos) << key;
    expectRun({"-h"}, 0, help.out, "");
    expectRun({"--help", "--curve", "x"}, 0, help.out, "");
}

// A usage error of a newer mode is one line naming its form, status 1.
TEST(CommandLine, CurveUsageErrors) {
    const std::string form =
        ". Usage: sorvane --curve out.csv file.sg2 [fmin fmax vmin vmax] [geometry options] "
        "(see sorvane --help)\n";
    struct Case {
        std::vector<std::string> args;
        std::string problem;
    } cases[] = {
        {{"--curve"}, "Wrong number of arguments"},
        {{"--curve", "out.csv"}, "Wrong number of arguments"},
        {{"--curve", "o", "f", "1", "2", "3"}, "Wrong number of arguments"},
        {{"--curve", "o", "f", "1", "2", "3", "4", "5"}, "Wrong number of arguments"},
        {{"--curve", "o", "f", "--spread", "0"}, "Option --spread needs 2 values"},
        {{"--curve", "o", "f", "--positions"}, "Option --positions needs 1 value"},
        {{"--curve", "o", "f", "--source", "1", "--source", "2"}, "Option --source given twice"},
        {{"--curve", "o", "f", "--map", "grey"}, "Unknown option --map"},
        {{"--curve", "--", "o", "f", "--spread"}, "Wrong number of arguments"},
        {{"--curve", "o", "f", "1", "2", "3", "4", "--pgm"}, "Unknown option --pgm"},
    };
    for (const Case &c : cases) expectRun(c.args, 1, "", c.problem + form);
}

// Options anywhere after the mode's name, each with its fixed number of
// values taken as they are; every other word is positional.
TEST(CommandLine, ModeArgumentsAreSortedIntoPositionalsAndOptions) {
    const ModeInfo figure = modeInfo(
        Mode::Figure);  // 2 or 6 positional; --spread 2, --size 1, --traces 0
    using Options = std::map<OptionId, std::vector<std::string>>;
    struct Case {
        std::vector<std::string> words;
        std::vector<std::string> positional;
        Options options;
        std::string problem;
    } cases[] = {
        {{"a", "b"}, {"a", "b"}, {}, ""},
        {{"--spread", "-5", "2", "a", "--traces", "b", "-7", "1", "2", "3"},
         {"a", "b", "-7", "1", "2", "3"},
         {{OptionId::Spread, {"-5", "2"}}, {OptionId::Traces, {}}},
         ""},
        {{"a", "--size", "--traces", "b"}, {"a", "b"}, {{OptionId::Size, {"--traces"}}}, ""},
        {{"a", "b", "-"}, {"a", "b", "-"}, {}, "Wrong number of arguments"},
        {{"a"}, {"a"}, {}, "Wrong number of arguments"},
        {{"a", "b", "c", "d"}, {"a", "b", "c", "d"}, {}, "Wrong number of arguments"},
        {{"a", "b", "--spread", "1"}, {"a", "b"}, {}, "Option --spread needs 2 values"},
        {{"a", "b", "--size"}, {"a", "b"}, {}, "Option --size needs 1 value"},
        {{"a", "--traces", "b", "--traces"},
         {"a", "b"},
         {{OptionId::Traces, {}}},
         "Option --traces given twice"},
        {{"a", "b", "--Traces"}, {"a", "b"}, {}, "Unknown option --Traces"},
        {{"a", "b", "--limits", "1", "2", "3", "4"}, {"a", "b"}, {}, "Unknown option --limits"},
        // "--" ends the options; a second one is a positional word.
        {{"--traces", "--", "--size", "b"}, {"--size", "b"}, {{OptionId::Traces, {}}}, ""},
        {{"a", "--", "--", "b"}, {"a", "--", "b"}, {}, "Wrong number of arguments"},
    };
    for (const Case &c : cases) {
        std::vector<char *> argv;
        for (const std::string &w : c.words) argv.push_back(const_cast<char *>(w.c_str()));
        const ModeArguments parsed = parseMode(figure, static_cast<int>(argv.size()), argv.data());
        std::string what;
        for (const std::string &w : c.words) what += w + " ";
        EXPECT_EQ(parsed.problem, c.problem) << what;
        if (c.problem.rfind("Wrong", 0) == 0 || c.problem.empty()) {
            EXPECT_EQ(parsed.positional, c.positional) << what;
            Options given;
            for (const GivenOption &o : parsed.options) given[o.id] = o.values;
            EXPECT_EQ(given, c.options) << what;
        }
    }
}

// After "--" every word is positional, so a file whose name begins with
// "--" can be given; without it the usage error says where such a name goes.
TEST(CommandLine, DoubleDashEndsTheOptions) {
    TempDir dir;
    RunOptions here;
    here.directory = dir.path;
    writeRecord(dir, "--x.sg2", 24, 300, "0.001", 10, 1);
    expectRun({"--curve", "o.csv", "--x.sg2"}, 1, "",
              "Unknown option --x.sg2 (a file of that name goes after --, which ends the options). "
              "Usage: sorvane --curve out.csv file.sg2 [fmin fmax vmin vmax] [geometry options] "
              "(see sorvane --help)\n",
              here);
    const RunResult curve = runSorvane({"--curve", "o.csv", "--", "--x.sg2"}, here);
    EXPECT_EQ(curve.status, 0) << curve.err;
    const RunResult line = runSorvane(
        {"--line", "out", "--limits", "5", "100", "50", "1500", "--", "--x.sg2"}, here);
    EXPECT_EQ(line.status, 0) << line.err;
    EXPECT_NE(readFile(dir.file("out/summary.csv")).find("\n\"'--x.sg2\",ok,"), std::string::npos);
}

// Limits are finite numbers in every newer mode, refused with the same line
// whichever mode reads them; positions whose offsets are no finite number
// of metres are refused as well.
TEST(CommandLine, LimitsAndOffsetsAreFiniteInEveryNewerMode) {
    TempDir dir;
    const std::string input = writeRecord(dir, "r.sg2", 24, 300, "0.001", 10, 1);
    {
        std::ofstream far(dir.file("far.csv"));
        far << "1e308,1e308\n";
        for (int i = 2; i <= 24; ++i) far << i << "\n";
    }
    struct Case {
        std::vector<std::string> limits;
        std::string message;
    };
    const Case cases[] = {
        {{"5", "100", "50", "inf"}, "vmax must be a finite number, optionally followed by m/s: \"inf\""},
        {{"5", "100", "nan", "1500"},
         "vmin must be a finite number, optionally followed by m/s: \"nan\""},
        {{"5", "1e999", "50", "1500"},
         "fmax must be a finite number, optionally followed by Hz: \"1e999\""},
        {{"five", "100", "50", "1500"},
         "fmin must be a finite number, optionally followed by Hz: \"five\""},
    };
    for (const Case &c : cases) {
        const std::vector<std::string> &l = c.limits;
        const std::vector<std::string> runs[] = {
            {"--curve", dir.file("o.csv"), input, l[0], l[1], l[2], l[3]},
            {"--figure", dir.file("o.png"), input, l[0], l[1], l[2], l[3]},
            {"--line", dir.file("out"), input, "--limits", l[0], l[1], l[2], l[3]},
            {"--combine", dir.file("c.csv"), input, input, "--limits", l[0], l[1], l[2], l[3]},
        };
        for (const std::vector<std::string> &args : runs)
            expectRun(args, 2, "", "Error: " + c.message + "\n");
    }
    const std::string offset = "Trace 1: the source-receiver offset is not a finite number of metres";
    expectRun({"--curve", dir.file("o.csv"), input, "--positions", dir.file("far.csv")}, 2, "",
              "Error: " + offset + "\n");
    expectRun({"--figure", dir.file("o.png"), input, "--positions", dir.file("far.csv")}, 2, "",
              "Error: " + offset + "\n");
    const RunResult line = runSorvane(
        {"--line", dir.file("out"), input, "--positions", dir.file("far.csv")});
    EXPECT_EQ(line.status, 2);
    EXPECT_NE(readFile(dir.file("out/summary.csv")).find(",error," + offset + ","), std::string::npos);
    EXPECT_FALSE(fileExists(dir.file("o.csv")));
}
