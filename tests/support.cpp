/*
 * Gives the tests temporary folders, child processes with captured output, and reference curves
 * read from CSV tables. A program is started by fork and execve, with its output and error sent to
 * files in a TempDir owned by the RunningProgram; waitProgram reaps the process first and reads
 * those files afterwards. The pid marks ownership: -1 means that nothing is left to kill or reap.
 * The benchmark part picks table rows, loads the mode-0 curve for each gather and computes its
 * slopes once, so that truthAt only has to evaluate a cubic.
 */
#include "support.h"

#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

using namespace sorvane;

extern char **environ;

TempDir::TempDir() {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/sorvane-test-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    path = pattern;
}

static int removeEntry(const char *path, const struct stat *, int, struct FTW *) {
    chmod(path, 0700);
    return remove(path);
}

// Two walks: the first, parents before contents, opens up the folders; the second, contents before
// parents (FTW_DEPTH), deletes, so each folder is empty when its turn comes. FTW_PHYS keeps both
// walks from following symbolic links out of the folder.
TempDir::~TempDir() {
    // Read-only subfolders made by a test must be writable to be emptied.
    nftw(
        path.c_str(),
        [](const char *p, const struct stat *s, int flag, struct FTW *) {
            if (flag == FTW_D || flag == FTW_DNR) chmod(p, 0700);
            (void)s;
            return 0;
        },
        16, FTW_PHYS);
    nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// A file that cannot be opened gives "", just as an empty one does.
std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string readError(const Bytes &bytes) {
    try {
        parseSeg2(bytes);
    } catch (const std::runtime_error &e) {
        return e.what();
    }
    return "";
}

// Counts in base 62 with three digits (3844 = 62 * 62): key 0 is "000", 61 is "00Z", 62 is "010".
// From 62^3 on the keys repeat.
std::vector<std::string> distinctKeys(int count) {
    const char *digits = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::vector<std::string> keys;
    for (int k = 0; k < count; ++k)
        keys.push_back({digits[k / 3844 % 62], digits[k / 62 % 62], digits[k % 62]});
    return keys;
}

// lstat looks at the link itself, so a dangling symbolic link counts as existing.
bool fileExists(const std::string &path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

RunningProgram::RunningProgram(RunningProgram &&other) noexcept
    : pid(other.pid), timeoutSeconds(other.timeoutSeconds), io(std::move(other.io)) {
    other.pid = -1;
}

// Runs before io is destroyed, so the process has ended by the time its output folder is removed.
// The test on pid matters: kill with -1 would signal every process the user may signal.
RunningProgram::~RunningProgram() {
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

RunningProgram startProgram(const std::vector<std::string> &argv, const RunOptions &options) {
    RunningProgram program;
    program.timeoutSeconds = options.timeoutSeconds;
    program.io = std::make_unique<TempDir>();
    const std::string outPath = program.io->file("out"), errPath = program.io->file("err");
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        bool drop = false;
        for (const std::string &u : options.unset) drop = drop || u == name;
        for (const std::string &r : options.env) drop = drop || r.substr(0, r.find('=')) == name;
        if (!drop) env.push_back(entry);
    }
    for (const std::string &r : options.env) env.push_back(r);
    // The pointers borrow the characters of argv and env, so neither may change between here and
    // execve.
    std::vector<char *> args, envp;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string &e : env) envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);

    // Everything that allocates is done before the fork: tests call this from a second thread, and
    // the child of a threaded process may only make async-signal-safe calls until execve.
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // The output files are already open here, so the new folder does not affect them. _exit
        // skips the destructors and stream flushes that belong to the parent; 126 reports a failed
        // chdir, 127 a failed execve.
        if (!options.directory.empty() && chdir(options.directory.c_str()) != 0) _exit(126);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    program.pid = pid;
    return program;
}

RunResult waitProgram(RunningProgram &program) {
    const pid_t pid = program.pid;
    RunResult result;
    int status = 0;
    struct rusage usage = {};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(program.timeoutSeconds);
    for (;;) {
        // WNOHANG returns 0 while the child runs, which lets the loop watch the deadline; wait4
        // also fills in the resource usage of this one child.
        pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            wait4(pid, &status, 0, &usage);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The child is reaped and its number may be reused, so the destructor must not signal it.
    program.pid = -1;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.peakKiB = usage.ru_maxrss;
    result.out = readFile(program.io->file("out"));
    result.err = readFile(program.io->file("err"));
    return result;
}

RunResult runProgram(const std::vector<std::string> &argv, const RunOptions &options) {
    RunningProgram program = startProgram(argv, options);
    return waitProgram(program);
}

static std::vector<std::string> sorvaneArgv(const std::vector<std::string> &args) {
    std::vector<std::string> argv{SORVANE_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

RunResult runSorvane(const std::vector<std::string> &args, const RunOptions &options) {
    return runProgram(sorvaneArgv(args), options);
}

RunningProgram startSorvane(const std::vector<std::string> &args, const RunOptions &options) {
    return startProgram(sorvaneArgv(args), options);
}

std::string dataDir() {
    return SORVANE_DATA_DIR;
}

bool haveData(const std::string &sub) {
    struct stat info;
    return stat((dataDir() + "/" + sub).c_str(), &info) == 0;
}

// Quotes have no special meaning, a blank line gives a row without fields, and an empty field at
// the end of a line is dropped; callers therefore check the row size. A missing file gives no
// rows.
std::vector<std::vector<std::string>> readCsv(const std::string &path) {
    std::ifstream in(path);
    std::vector<std::vector<std::string>> rows;
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::stringstream fieldStream(line);
        std::string field;
        while (std::getline(fieldStream, field, ',')) fields.push_back(field);
        rows.push_back(fields);
    }
    return rows;
}

// Needs at least two points in rising order of frequency, since each secant divides by the step in
// ln Hz.
TruthCurve truthCurve(const std::vector<std::pair<double, double>> &points) {
    TruthCurve curve;
    for (const auto &p : points) {
        curve.x.push_back(std::log(p.first));
        curve.y.push_back(p.second);
    }
    const std::size_t n = curve.x.size();
    std::vector<double> secant(n - 1);
    for (std::size_t i = 0; i + 1 < n; ++i)
        secant[i] = (curve.y[i + 1] - curve.y[i]) / (curve.x[i + 1] - curve.x[i]);
    curve.slope.assign(n, 0.0);
    curve.slope[0] = secant[0];
    curve.slope[n - 1] = secant[n - 2];
    // Where the secants change sign or one is flat, the slope is zero, so the curve does not
    // overshoot a peak.
    for (std::size_t i = 1; i + 1 < n; ++i)
        curve.slope[i] = secant[i - 1] * secant[i] <= 0 ? 0.0 : (secant[i - 1] + secant[i]) / 2;
    // Slopes steeper than the secant allows are pulled back to a circle of radius 3, which keeps
    // the cubic monotone: a = 4, b = 3 give h = 5 and become 2.4 and 1.8. The next interval starts
    // from the slope reduced here.
    for (std::size_t i = 0; i + 1 < n; ++i) {
        if (secant[i] == 0) {
            curve.slope[i] = curve.slope[i + 1] = 0;
            continue;
        }
        const double a = curve.slope[i] / secant[i], b = curve.slope[i + 1] / secant[i];
        const double h = std::hypot(a, b);
        if (h > 3) {
            curve.slope[i] = 3 * a / h * secant[i];
            curve.slope[i + 1] = 3 * b / h * secant[i];
        }
    }
    return curve;
}

// The interval index is held within the curve: with four knots, a frequency below the first uses
// interval 0 and one above the last uses interval 2, whose cubic is simply continued.
double truthAt(const TruthCurve &curve, double frequency) {
    const double x = std::log(frequency);
    std::size_t i = std::upper_bound(curve.x.begin(), curve.x.end(), x) - curve.x.begin();
    i = std::min(std::max<std::size_t>(i, 1), curve.x.size() - 1) - 1;
    const double h = curve.x[i + 1] - curve.x[i], t = (x - curve.x[i]) / h;
    const double h00 = (1 + 2 * t) * (1 - t) * (1 - t), h10 = t * (1 - t) * (1 - t);
    const double h01 = t * t * (3 - 2 * t), h11 = t * t * (t - 1);
    return h00 * curve.y[i] + h10 * h * curve.slope[i] + h01 * curve.y[i + 1] +
           h11 * h * curve.slope[i + 1];
}

std::vector<BenchmarkGather> benchmarkGathers(const std::string &method, const std::string &vmax) {
    const std::string folder = dataDir() + "/masw-benchmarks/";
    std::vector<BenchmarkGather> gathers;
    for (const std::vector<std::string> &row : readCsv(folder + "accuracy_reference.csv")) {
        if (row.size() < 9 || row[1] != method || row[3] != vmax) continue;
        // The first of several rows with the same name is the one kept.
        bool seen = false;  // the table repeats some rows
        for (const BenchmarkGather &g : gathers) seen = seen || g.name == row[0];
        if (seen) continue;
        BenchmarkGather gather;
        gather.name = row[0];
        gather.low = std::stod(row[4]);
        gather.high = std::stod(row[5]);
        gather.median = std::stod(row[7]);
        gather.p90 = std::stod(row[8]);
        // swprocess_modelN_... reads swprocess_modelN_dc.csv; every Oysand
        // record reads the site's curve.
        const std::string family = gather.name.substr(0,
                                                      gather.name.find('_', gather.name.find('_') + 1));
        const std::string truthFile = gather.name.rfind("oysand", 0) == 0 ? "oysand_dc.csv"
                                                                          : family + "_dc.csv";
        std::vector<std::pair<double, double>> mode0;
        for (const std::vector<std::string> &point : readCsv(folder + truthFile))
            if (point.size() == 3 && point[0] == "0")
                mode0.emplace_back(std::stod(point[1]), std::stod(point[2]));
        if (mode0.size() < 2) throw std::runtime_error("no mode 0 in " + truthFile);
        gather.truth = truthCurve(mode0);
        gathers.push_back(gather);
    }
    return gathers;
}

// For {10, 20, 30, 40} and 0.9 the position is 2.7, which gives 30 + 10 * 0.7 = 37. Needs at least
// one value and a fraction from 0 to 1.
double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    const double at = fraction * static_cast<double>(values.size() - 1);
    const std::size_t low = static_cast<std::size_t>(at);
    const std::size_t high = std::min(low + 1, values.size() - 1);
    return values[low] + (values[high] - values[low]) * (at - static_cast<double>(low));
}
