// Shared test helpers: temporary folders, running the built program, reading
// files and finding the real records beside the project.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tools/seg2write.h"

// A fresh folder under /tmp, removed with everything in it at scope exit.
struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string file(const std::string &name) const { return path + "/" + name; }
    std::string path;
};

struct RunResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
    long peakKiB = 0;  // largest resident size the process reached
};

struct RunOptions {
    std::vector<std::string> env;    // extra or replaced "NAME=value" entries
    std::vector<std::string> unset;  // names removed from the environment
    std::string directory;           // working folder; empty: unchanged
    int timeoutSeconds = 120;        // killed after this, status 128 + SIGKILL
};

// Runs the built sorvane with these arguments (the program name is added).
RunResult runSorvane(const std::vector<std::string> &args, const RunOptions &options = {});

// Runs any program; argv[0] is the path.
RunResult runProgram(const std::vector<std::string> &argv, const RunOptions &options = {});

// A program left running while the test drives it; killed at scope exit
// unless waitProgram collected it.
struct RunningProgram {
    RunningProgram() = default;
    RunningProgram(RunningProgram &&other) noexcept;
    RunningProgram &operator=(RunningProgram &&) = delete;
    ~RunningProgram();
    int pid = -1;
    int timeoutSeconds = 120;
    std::unique_ptr<TempDir> io;  // its standard output and error files
};

RunningProgram startProgram(const std::vector<std::string> &argv, const RunOptions &options = {});
RunningProgram startSorvane(const std::vector<std::string> &args, const RunOptions &options = {});
// Waits until it ends, killing it after its timeout, and collects its output.
RunResult waitProgram(RunningProgram &program);

std::string readFile(const std::string &path);

// count distinct keyword lines of three characters (up to 62^3), six bytes
// of a string block each: as many keys as a block can hold.
std::vector<std::string> distinctKeys(int count);

// The reader's message for a file image, or "" when it reads.
std::string readError(const sorvane::Bytes &bytes);
bool fileExists(const std::string &path);

// The folder of real records (../shared/data beside the project).
std::string dataDir();
// True when dataDir()/sub exists; tests GTEST_SKIP() otherwise.
bool haveData(const std::string &sub);

#define SKIP_WITHOUT_DATA(sub) \
    if (!haveData(sub)) GTEST_SKIP() << "real records not present: " << dataDir() << "/" << (sub)

// --- benchmark gathers with known dispersion curves (masw-benchmarks)

// The rows of a CSV file after its header line, split at commas.
std::vector<std::vector<std::string>> readCsv(const std::string &path);

// A truth curve read the way the benchmark's checker reads it: monotone
// cubic (Fritsch-Carlson) interpolation in log frequency.
struct TruthCurve {
    std::vector<double> x, y, slope;  // ln Hz, m/s, dm/s per ln Hz
};
TruthCurve truthCurve(const std::vector<std::pair<double, double>> &points);  // (Hz, m/s)
double truthAt(const TruthCurve &curve, double frequency);

// One gather of the benchmark table for a method and vmax ("fine", "1500"):
// its band and the mode-0 truth.
struct BenchmarkGather {
    std::string name;    // file name without .sg2
    double low, high;    // Hz, where the fundamental mode dominates
    double median, p90;  // the table's |relative error| figures, fractions
    TruthCurve truth;
};
std::vector<BenchmarkGather> benchmarkGathers(const std::string &method, const std::string &vmax);

// Linear interpolation between order statistics.
double percentile(std::vector<double> values, double fraction);
