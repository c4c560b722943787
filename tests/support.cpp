#include "support.h"

#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

using namespace sorvane;

extern char **environ;

TempDir::TempDir() {
    char pattern[] = "/tmp/sorvane-test-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    path = pattern;
}

static int removeEntry(const char *path, const struct stat *, int, struct FTW *) {
    chmod(path, 0700);
    return remove(path);
}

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

std::vector<std::string> distinctKeys(int count) {
    const char *digits = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::vector<std::string> keys;
    for (int k = 0; k < count; ++k)
        keys.push_back({digits[k / 3844 % 62], digits[k / 62 % 62], digits[k % 62]});
    return keys;
}

bool fileExists(const std::string &path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

RunningProgram::RunningProgram(RunningProgram &&other) noexcept
    : pid(other.pid), timeoutSeconds(other.timeoutSeconds), io(std::move(other.io)) {
    other.pid = -1;
}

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
    std::vector<char *> args, envp;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string &e : env) envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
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
        pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            wait4(pid, &status, 0, &usage);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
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
