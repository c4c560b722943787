// Faults a user can meet off the usual path: outputs that cannot be written,
// inputs that are no file, vanish or end early, the largest trace count, and
// non-finite numbers in samples and keywords. Each has one defined outcome;
// none may crash or trip a sanitizer.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "support.h"

using namespace sorvane;

namespace {

const char *preprocessingLine =
    "\nPreprocessing: per-trace DC removal, 5% cosine taper, adaptive anti-alias decimation\n";

void expectFailure(const RunResult &run, const std::string &message, const std::string &what) {
    EXPECT_EQ(run.status, 2) << what;
    EXPECT_EQ(run.out, "") << what;
    EXPECT_EQ(run.err, "Error: " + message + "\n") << what;
}

GatherShape smallGather(int traces = 24) {
    GatherShape shape;
    shape.traces = traces;
    shape.samples = 300;
    return shape;
}

std::string write(const TempDir &dir, const std::string &name, const FileShape &shape) {
    writeBytes(dir.file(name), buildSeg2(shape));
    return dir.file(name);
}

// An all-zero grid: white in the greyscale file, Turbo's colour of 0 in the
// colour file.
std::string blankImage(bool colour, int width, int height) {
    const std::string header = (colour ? "P6\n" : "P5\n") + std::to_string(width) + " " +
                               std::to_string(height) + "\n255\n";
    if (!colour) return header + std::string(static_cast<std::size_t>(width) * height, '\xff');
    std::string raster;
    for (int i = 0; i < width * height; ++i) raster += "\x30\x12\x3b";
    return header + raster;
}

// Runs --pgm and --ppm on input; returns the two files, or fails the test.
struct Images {
    std::string pgm, ppm;
};
Images batchImages(const TempDir &dir, const std::string &input, const std::string &decimation,
                   const std::string &grid = "110x130") {
    Images images;
    for (bool colour : {false, true}) {
        const std::string out = dir.file(colour ? "out.ppm" : "out.pgm");
        const RunResult run = runSorvane({colour ? "--ppm" : "--pgm", out, input});
        EXPECT_EQ(run.status, 0) << input << " " << run.err;
        EXPECT_EQ(run.out, "Wrote " + out + " using " +
                               (colour ? "Turbo/Enhanced display, grid " : "grid ") + grid +
                               ", decimation " + decimation + "x\n");
        (colour ? images.ppm : images.pgm) = readFile(out);
        std::remove(out.c_str());
    }
    return images;
}

// What the reader must say about the first `length` bytes of a record that
// reads completely: the message of the first check the prefix fails, or
// nothing when the cut only removed bytes after the last data block.
std::string truncationMessage(const Bytes &whole, std::size_t length) {
    if (length == 0) return "Input file is empty";
    if (length < 32) return "Not a supported little-endian SEG-2 file";
    const std::uint64_t n = u16(whole, 6);
    if (length < 32 + 4 * n) return "Invalid SEG-2 trace pointer block";
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint64_t p = u32(whole, 32 + 4 * i);
        const std::string number = std::to_string(i + 1);
        if (p + 32 > length) return "Invalid trace descriptor at trace " + number;
        if (p + u16(whole, p + 2) + u32(whole, p + 4) > length)
            return "Invalid trace size at trace " + number;
    }
    return "";
}

// Prefixes at every `stride` bytes, and the last three.
void expectTruncationMessages(const Bytes &whole, std::size_t stride, const std::string &name) {
    ASSERT_EQ(readError(whole), "") << name;
    std::vector<std::size_t> lengths;
    for (std::size_t length = 0; length < whole.size(); length += stride) lengths.push_back(length);
    for (std::size_t back = 1; back <= 3 && back <= whole.size(); ++back)
        lengths.push_back(whole.size() - back);
    for (std::size_t length : lengths) {
        EXPECT_EQ(readError(Bytes(whole.begin(), whole.begin() + length)),
                  truncationMessage(whole, length))
            << name << " cut at " << length;
    }
}

}  // namespace

namespace {

// Both modes fail after the transform, print no report line and leave no file.
void expectUnwritable(const std::string &out, const std::string &message) {
    TempDir dir;
    const std::string input = write(dir, "line.sg2", syntheticGather(smallGather()));
    for (const char *mode : {"--pgm", "--ppm"}) {
        expectFailure(runSorvane({mode, out, input}), message, std::string(mode) + " " + out);
        if (out != "/dev/full") {
            EXPECT_FALSE(fileExists(out)) << out;
        }
    }
}

}  // namespace

// A few hundred kilobytes naming one trace thousands of times once made the
// reader hold 527 MB (65535 pointers to 1000 samples) or 4.9 GB (4096
// pointers to a descriptor of 10917 keys) and run for minutes. Now both stop
// within a few times the file size, in little memory, in every mode that
// reads the file.
TEST(Fault, RepeatedTracePointersStopEarlyInLittleMemory) {
    TraceShape samples;
    samples.format = 1;
    samples.samples.assign(1000, 3.0);
    FileShape manySamples;
    manySamples.traces = {samples};
    manySamples.pointerTraces.assign(65535, 0);

    TraceShape keys;
    keys.format = 1;
    keys.samples = {1, 2};
    keys.strings = distinctKeys(10917);
    FileShape manyKeys;
    manyKeys.traces = {keys};
    manyKeys.pointerTraces.assign(4096, 0);

    TempDir dir;
    const std::string out = dir.file("out.ppm");
    // A child's peak includes its parent's size at the fork, so runs are
    // measured against one that reads nothing (this test comes first, while
    // the test process is small).
    const long baseline = runSorvane({"--version"}).peakKiB;
    struct Case {
        std::string path, message;
    } cases[] = {
        {write(dir, "samples.sg2", manySamples), "Invalid trace size at trace 530"},
        {write(dir, "keys.sg2", manyKeys), "Invalid trace size at trace 7"},
    };
    for (const Case &c : cases)
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{"--info", c.path}, {"--ppm", out, c.path}}) {
            const RunResult run = runSorvane(args);
            expectFailure(run, c.message, args[0] + " " + c.path);
            // Far below the hundreds of megabytes of before, sanitizer
            // builds included.
            EXPECT_LT(run.peakKiB - baseline, 64 * 1024) << args[0] + " " + c.path;
            EXPECT_FALSE(fileExists(out));
        }
}

// The curve's zero padding once made 1024 traces of 64 samples at 1 us (a
// 197 KB record) take a gigabyte in --curve, --figure and --line; the padding
// now stops at a budget set by the record's own samples.
TEST(Fault, CurvePaddingGrowsWithTheRecordNotTheBins) {
    GatherShape shape;
    shape.traces = 1024;
    shape.samples = 64;
    shape.interval = 1e-6;
    TempDir dir;
    const std::string input = write(dir, "short.sg2", syntheticGather(shape));
    const long baseline = runSorvane({"--version"}).peakKiB;
    const RunResult run = runSorvane({"--curve", dir.file("out.csv"), input});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_LT(run.peakKiB - baseline, 200 * 1024);
}

// A large file that is no record is refused from its first bytes, not read whole.
TEST(Fault, LargeFileThatIsNoRecordIsNotReadWhole) {
    TempDir dir;
    const std::string path = dir.file("sparse.sg2");
    writeBytes(path, Bytes{0});
    ASSERT_EQ(truncate(path.c_str(), off_t{2} << 30), 0);
    const long baseline = runSorvane({"--version"}).peakKiB;
    const RunResult run = runSorvane({"--info", path});
    expectFailure(run, "Not a supported little-endian SEG-2 file", path);
    EXPECT_LT(run.peakKiB - baseline, 64 * 1024);
}

TEST(Fault, OutputToAFullDevice) {
    struct stat info;
    if (stat("/dev/full", &info) != 0 || !S_ISCHR(info.st_mode)) GTEST_SKIP() << "no /dev/full here";
    expectUnwritable("/dev/full", "Cannot write /dev/full");
    ASSERT_EQ(stat("/dev/full", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode)) << "/dev/full was replaced";
}

TEST(Fault, OutputFolderMissing) {
    TempDir dir;
    expectUnwritable(dir.file("missing/out.img"), "Cannot create " + dir.file("missing/out.img"));
}

TEST(Fault, OutputFolderReadOnly) {
    if (geteuid() == 0) GTEST_SKIP() << "running as root, which writes into read-only folders";
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("locked").c_str(), 0555), 0);
    expectUnwritable(dir.file("locked/out.img"), "Cannot create " + dir.file("locked/out.img"));
}

TEST(Fault, InputThatIsAFolderOrHasVanished) {
    TempDir dir;
    const std::string vanished = write(dir, "gone.sg2", syntheticGather(smallGather()));
    ASSERT_EQ(std::remove(vanished.c_str()), 0);
    const std::string out = dir.file("out.pgm");
    for (const std::string &input : {dir.path, vanished}) {
        const std::string message = "Cannot open input file: " + input;
        expectFailure(runSorvane({"--info", input}), message, "--info " + input);
        expectFailure(runSorvane({"--pgm", out, input}), message, "--pgm " + input);
        expectFailure(runSorvane({"--ppm", out, input}), message, "--ppm " + input);
        EXPECT_FALSE(fileExists(out));
    }
}

TEST(Fault, RecordCutAtEveryByteGivesTheFirstFailingCheck) {
    FileShape shape = syntheticGather(smallGather(3));
    for (TraceShape &trace : shape.traces) trace.samples.resize(12);
    shape.traces[0].format = 1;
    shape.traces[1].format = 5;
    shape.traces[1].descriptorPadding = 6;
    shape.traces[2].dataPadding = 4;
    shape.pointerBlockPadding = 8;
    shape.pointerBlockSize = 20;
    const Bytes whole = buildSeg2(shape);
    expectTruncationMessages(whole, 1, "generated record");

    // The file path reads through the same checks.
    TempDir dir;
    for (std::size_t length : {std::size_t{0}, std::size_t{31}, whole.size() / 2, whole.size() - 1}) {
        const std::string path = dir.file("cut.sg2");
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char *>(whole.data()), static_cast<std::streamsize>(length));
        expectFailure(runSorvane({"--info", path}), truncationMessage(whole, length),
                      "cut at " + std::to_string(length));
    }
}

TEST(Fault, RealRecordsCutAtAStride) {
    SKIP_WITHOUT_DATA("seg2");
    const std::string folder = dataDir() + "/seg2";
    DIR *dir = opendir(folder.c_str());
    ASSERT_NE(dir, nullptr);
    int records = 0;
    while (dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        const std::string path = folder + "/" + name;
        struct stat info;
        if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        const std::string text = readFile(path);
        const Bytes whole(text.begin(), text.end());
        if (readError(whole) != "") continue;  // notes and licences
        expectTruncationMessages(whole, whole.size() / 150 + 1, name);
        ++records;
    }
    closedir(dir);
    EXPECT_GT(records, 0) << "no readable record in " << folder;
}

TEST(Fault, LargestTraceCount) {
    // Constant traces have an empty spectrum, so the transform has nothing to
    // stack: the run checks the reader and the grid at 65535 traces without
    // paying traces x cells rotations.
    FileShape shape;
    shape.strings = {"SAMPLE_INTERVAL 0.001"};
    TraceShape trace;
    trace.format = 1;
    trace.samples.assign(8, 7.0);
    shape.traces.assign(65535, trace);
    TempDir dir;
    const std::string input = write(dir, "wide.sg2", shape);

    const RunResult info = runSorvane({"--info", input});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(info.out, "File: " + input +
                            "\nTraces: 65535\nSamples/trace: 8\nSample interval: 0.001 s"
                            "\nNyquist frequency: 500 Hz\nShot position: 0 0 0"
                            "\nReceiver position range X: 0 to 65534"
                            "\nSource-receiver offset range: 0 to 65534 m" +
                            preprocessingLine);
    const Images images = batchImages(dir, input, "2", "76x92");
    EXPECT_EQ(images.pgm, blankImage(false, 76, 92));
    EXPECT_EQ(images.ppm, blankImage(true, 76, 92));
}

TEST(Fault, NonFiniteNumbersInKeywordsAndSamples) {
    TempDir dir;
    const FileShape base = syntheticGather(smallGather());
    const std::string baseline = write(dir, "base.sg2", base);
    const Images normal = batchImages(dir, baseline, "2");

    auto withFileInterval = [&](const std::string &value) {
        FileShape shape = base;
        for (std::string &line : shape.strings)
            if (line.rfind("SAMPLE_INTERVAL ", 0) == 0) line = "SAMPLE_INTERVAL " + value;
        return shape;
    };
    // Trace t carries a NaN descaling factor, or every trace does (t < 0).
    auto withNanDescaling = [&](int t) {
        FileShape shape = base;
        for (std::size_t i = 0; i < shape.traces.size(); ++i)
            if (t < 0 || static_cast<int>(i) == t)
                for (std::string &line : shape.traces[i].strings)
                    if (line.rfind("DESCALING_FACTOR ", 0) == 0) line = "DESCALING_FACTOR nan";
        return shape;
    };
    auto withSample = [&](int t, double value, int format) {
        FileShape shape = base;
        shape.traces[t].format = format;
        shape.traces[t].samples[40] = value;
        return shape;
    };
    const Images blank{blankImage(false, 110, 130), blankImage(true, 110, 130)};
    // The image of the baseline with trace 5 dropped from every column: a NaN
    // descaling factor turns all its samples into NaN.
    const Images withoutTrace5 = batchImages(dir, write(dir, "nan5.sg2", withNanDescaling(5)), "2");
    EXPECT_NE(withoutTrace5.pgm, normal.pgm);

    struct Case {
        std::string name;
        FileShape shape;
        std::string intervalLines;  // as --info prints them
        std::string failure;        // batch message, or empty
        std::string decimation;
        const Images *images;
    } cases[] = {
        // fmax would have to lie below a Nyquist frequency of 0
        {"interval inf", withFileInterval("inf"), "Sample interval: inf s\nNyquist frequency: 0 Hz",
         "Invalid frequency or velocity limits", "", nullptr},
        // every column frequency lies below half a bin: all columns stay empty
        {"interval 1e-300", withFileInterval("1e-300"),
         "Sample interval: 1e-300 s\nNyquist frequency: 5e+299 Hz", "", "32", &blank},
        // a NaN is not above 0, so the traces' interval stands
        {"interval nan", withFileInterval("nan"), "Sample interval: 0.001 s\nNyquist frequency: 500 Hz",
         "", "2", &normal},
        // NaN samples have no usable phase in any column
        {"descaling nan", withNanDescaling(-1), "Sample interval: 0.001 s\nNyquist frequency: 500 Hz",
         "", "2", &blank},
        // the mean of a trace with an infinite or NaN sample poisons the
        // whole trace, which then drops out like a NaN-scaled one
        {"infinite float sample", withSample(5, std::numeric_limits<double>::infinity(), 4),
         "Sample interval: 0.001 s\nNyquist frequency: 500 Hz", "", "2", &withoutTrace5},
        {"negative infinite double sample", withSample(5, -std::numeric_limits<double>::infinity(), 5),
         "Sample interval: 0.001 s\nNyquist frequency: 500 Hz", "", "2", &withoutTrace5},
        {"NaN double sample", withSample(5, std::nan(""), 5),
         "Sample interval: 0.001 s\nNyquist frequency: 500 Hz", "", "2", &withoutTrace5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = write(dir, "case.sg2", c.shape);
        const RunResult info = runSorvane({"--info", input});
        EXPECT_EQ(info.status, 0) << info.err;
        EXPECT_NE(info.out.find("\n" + c.intervalLines + "\n"), std::string::npos) << info.out;
        if (!c.failure.empty()) {
            const std::string out = dir.file("out.pgm");
            expectFailure(runSorvane({"--pgm", out, input}), c.failure, "--pgm");
            expectFailure(runSorvane({"--ppm", out, input}), c.failure, "--ppm");
            EXPECT_FALSE(fileExists(out));
            continue;
        }
        const Images images = batchImages(dir, input, c.decimation);
        EXPECT_TRUE(images.pgm == c.images->pgm) << "greyscale image differs";
        EXPECT_TRUE(images.ppm == c.images->ppm) << "colour image differs";
    }
}

namespace {

// A small tmpfs mounted for one test and filled to the last byte, or the
// reason it cannot be had (not root, or mounting not permitted here).
struct FullDisk {
    std::string path, skipReason;
    explicit FullDisk(const TempDir &dir) : path(dir.file("disk")) {
        mkdir(path.c_str(), 0755);
        const std::string command = "mount -t tmpfs -o size=2m tmpfs " + path + " 2>/dev/null";
        if (geteuid() != 0 || std::system(command.c_str()) != 0)
            skipReason = "cannot mount a tmpfs here";
    }
    void fill() const {
        std::ofstream filler(path + "/filler", std::ios::binary);
        const std::string block(4096, 'x');
        while (filler.write(block.data(), block.size())) {
        }
    }
    ~FullDisk() {
        if (skipReason.empty()) std::system(("umount " + path).c_str());
    }
};

std::vector<std::string> entries(const std::string &folder) {
    std::vector<std::string> names;
    if (DIR *d = opendir(folder.c_str())) {
        while (const dirent *e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// Every single-record output goes to a temporary beside its target and is
// renamed over it. On a full disk, through a symbolic link, the link stays,
// the previous file stays whole and no temporary is left; with room, the
// link's target is replaced and the link kept.
TEST(Fault, SingleRecordOutputsAreWholeOrNone) {
    TempDir dir;
    FullDisk disk(dir);
    if (!disk.skipReason.empty()) GTEST_SKIP() << disk.skipReason;
    const std::string input = write(dir, "line.sg2", syntheticGather(smallGather()));
    struct Case {
        const char *mode, *extension;
    };
    const Case cases[] = {
        {"--pgm", ".pgm"}, {"--ppm", ".ppm"}, {"--curve", ".csv"}, {"--figure", ".png"}};
    std::string link, target;
    for (const Case &c : cases) {
        const char *mode = c.mode;
        link = dir.file(std::string("out") + c.extension);
        target = disk.path + "/out" + c.extension;
        std::ofstream(target) << "old";
        std::remove(link.c_str());
        ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
        disk.fill();
        const RunResult full = runSorvane({mode, link, input});
        EXPECT_EQ(full.status, 2) << mode;
        EXPECT_EQ(full.err, "Error: Cannot write " + link + "\n") << mode;
        EXPECT_EQ(readFile(target), "old") << mode;
        struct stat info;
        ASSERT_EQ(lstat(link.c_str(), &info), 0) << mode;
        EXPECT_TRUE(S_ISLNK(info.st_mode)) << mode;
        std::remove((disk.path + "/filler").c_str());
        EXPECT_EQ(entries(disk.path), std::vector<std::string>{baseName(target)}) << mode;

        const RunResult room = runSorvane({mode, link, input});
        EXPECT_EQ(room.status, 0) << mode << " " << room.err;
        EXPECT_GT(readFile(target).size(), 3u) << mode;
        ASSERT_EQ(lstat(link.c_str(), &info), 0) << mode;
        EXPECT_TRUE(S_ISLNK(info.st_mode)) << mode;
        std::remove(target.c_str());
    }
    // A dangling link gets its target made.
    const RunResult dangling = runSorvane({"--pgm", link, input});
    EXPECT_EQ(dangling.status, 0) << dangling.err;
    EXPECT_TRUE(fileExists(target));
    EXPECT_EQ(entries(disk.path), std::vector<std::string>{baseName(target)});
}

// --- hostile names in the newer modes

// Names a spreadsheet would take for formulas (OWASP "CSV Injection") are
// quoted cells with a single quote in front in every table of a line run
// and in the composite's comment line; the merge reads them back unchanged,
// and a name without such a start is written as before.
TEST(Fault, FormulaNamesAreSafeCellsThatReadBackUnchanged) {
    TempDir dir;
    const std::vector<std::string> names = {"+b.sg2", "-x.sg2",    "=1+2.sg2",
                                            "@a.sg2", "plain.sg2", "\tt.sg2"};
    for (const std::string &name : names) write(dir, name, syntheticGather(smallGather()));
    RunOptions here;
    here.directory = dir.path;
    std::vector<std::string> args = {"--line", "out"};
    args.insert(args.end(), names.begin(), names.end());
    args.insert(args.end(), {"--spread", "10", "1"});
    const RunResult line = runSorvane(args, here);
    ASSERT_EQ(line.status, 0) << line.err;

    const std::string summary = readFile(dir.file("out/summary.csv"));
    const std::string curves = readFile(dir.file("out/curves.csv"));
    for (const char *cell : {"\n\"'+b.sg2\",ok,", "\n\"'-x.sg2\",ok,", "\n\"'=1+2.sg2\",ok,",
                             "\n\"'@a.sg2\",ok,", "\nplain.sg2,ok,", "\n\"'\tt.sg2\",ok,"})
        EXPECT_NE(summary.find(cell), std::string::npos) << cell << " in\n" << summary;
    // The spread's composite is named after its first record.
    EXPECT_NE(summary.find(",\"'+b.sg2_6shots\","), std::string::npos) << summary;
    EXPECT_NE(curves.find("\n\"'=1+2.sg2\","), std::string::npos);
    EXPECT_NE(curves.find("\nplain.sg2,"), std::string::npos);
    EXPECT_NE(readFile(dir.file("out/run.csv")).find("\ngeometry,\"'--spread 10 1\"\n"),
              std::string::npos);
    const std::string composite = readFile(dir.file("out/+b.sg2_6shots.composite.csv"));
    EXPECT_EQ(
        composite.rfind("# 6 curves: '+b.sg2, '-x.sg2, '=1+2.sg2, '@a.sg2, plain.sg2, ?t.sg2; ", 0), 0u)
        << composite.substr(0, 200);

    // Read back by the merge and written again, byte for byte; the same
    // geometry in both runs gives no warning.
    const RunResult merged = runSorvane({"--report", "merged", "out"}, here);
    ASSERT_EQ(merged.status, 0) << merged.err;
    EXPECT_EQ(merged.err, "");
    EXPECT_EQ(readFile(dir.file("merged/summary.csv")), summary);
    EXPECT_EQ(readFile(dir.file("merged/curves.csv")), curves);
}

// A trace whose data block is shorter than its samples: the first modes keep
// their words for it, the newer modes name the trace.
TEST(Fault, ShortTraceIsNamedInTheNewerModes) {
    TempDir dir;
    FileShape shape = syntheticGather(smallGather(3));
    shape.traces[1].format = 1;
    shape.traces[1].dataSizeField = static_cast<std::int64_t>(2 * shape.traces[1].samples.size() - 1);
    const std::string input = write(dir, "short.sg2", shape);
    const std::string first = "Unsupported SEG-2 sample format 1";
    const std::string newer = "Trace 2: its data block is shorter than its samples";
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"--info", input}, first},
        {{"--pgm", dir.file("o.pgm"), input}, first},
        {{"--curve", dir.file("o.csv"), input}, newer},
        {{"--figure", dir.file("o.png"), input}, newer},
        {{"--combine", dir.file("c.csv"), input, input}, input + ": " + newer},
    };
    for (const Case &c : cases) expectFailure(runSorvane(c.args), c.message, c.args.front());
    const RunResult line = runSorvane({"--line", dir.file("out"), input});
    EXPECT_EQ(line.status, 2);
    EXPECT_NE(readFile(dir.file("out/summary.csv")).find(",error," + newer + ","), std::string::npos);
}

// The newer modes' error lines come from names and file lines the user
// gave: control characters are escaped and a line stops near 300 bytes. The
// first modes print their messages as they always did.
TEST(Fault, ErrorLinesAreShortAndShowControlCharacters) {
    TempDir dir;
    const std::string input = write(dir, "line.sg2", syntheticGather(smallGather(3)));
    const std::string escaped = dir.file("a\x1b[2Jb.sg2");
    const std::string shown = dir.file("a\\x1b[2Jb.sg2");
    std::ofstream(dir.file("long.csv")) << std::string(1 << 20, 'x') << "\n";
    const std::string curveForm =
        ". Usage: sorvane --curve out.csv file.sg2 [fmin fmax vmin vmax] [geometry options] "
        "(see sorvane --help)\n";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"--curve", dir.file("o.csv"), escaped}, "Error: Cannot open input file: " + shown + "\n"},
        {{"--figure", dir.file("o.png"), escaped}, "Error: Cannot open input file: " + shown + "\n"},
        {{"--curve", "o.csv", input, "--\x07"}, "Unknown option --\\x07" + curveForm},
        {{"--info", escaped}, "Error: Cannot open input file: " + escaped + "\n"},
        {{"--pgm", dir.file("o.pgm"), escaped}, "Error: Cannot open input file: " + escaped + "\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(runSorvane(c.args).err, c.err) << c.args.front();

    const RunResult longLine = runSorvane(
        {"--curve", dir.file("o.csv"), input, "--positions", dir.file("long.csv")});
    EXPECT_EQ(longLine.status, 2);
    EXPECT_EQ(longLine.err.rfind("Error: Positions file " + dir.file("long.csv") + ", line 1", 0), 0u);
    EXPECT_EQ(longLine.err.size(), std::string("Error: ").size() + 300 + 1) << longLine.err;
    EXPECT_EQ(longLine.err.substr(longLine.err.size() - 5), "x...\n");
}

// Names up to NAME_MAX bytes: each record's files take the name's first 200
// bytes, numbered when those agree, and the merge finds them again.
TEST(Fault, LongNamesInALine) {
    TempDir dir;
    std::vector<std::string> inputs;
    for (std::size_t size : {241, 250, 255})
        inputs.push_back(
            write(dir, std::string(size - 4, 'a') + ".sg2", syntheticGather(smallGather())));
    std::vector<std::string> args = {"--line", dir.file("out")};
    args.insert(args.end(), inputs.begin(), inputs.end());
    const RunResult line = runSorvane(args);
    ASSERT_EQ(line.status, 0) << line.err << readFile(dir.file("out/summary.csv"));
    const std::string stem(200, 'a');
    for (const std::string &name : {stem, stem + "~2", stem + "~3"})
        for (const char *suffix : {".dispersion.png", ".curve.csv", ".dispersion.ppm"})
            EXPECT_TRUE(fileExists(dir.file("out/" + name + suffix))) << name.substr(195) << suffix;
    EXPECT_TRUE(fileExists(dir.file("out/" + stem + "_3shots.composite.png")));
    const RunResult merged = runSorvane({"--report", dir.file("merged"), dir.file("out")});
    EXPECT_EQ(merged.status, 0) << merged.err;
    EXPECT_EQ(merged.err, "");
}
