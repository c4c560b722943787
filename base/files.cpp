// The two ways a whole file is written, the temporary files both go
// through, and their removal when a run is stopped; see base.h for when each
// applies. Either way a failed write never passes as a written file.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>
#include <utility>

#include "base/base.h"

namespace sorvane {

ReadFault readRegularFile(const std::string &path, std::uint64_t maxBytes, std::string &text) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return ReadFault::Open;
    struct stat info;
    ReadFault fault = ReadFault::NoFault;
    if (fstat(fd, &info) != 0)
        fault = ReadFault::Read;
    else if (!S_ISREG(info.st_mode))
        fault = ReadFault::NotRegular;
    else if (static_cast<std::uint64_t>(info.st_size) > maxBytes)
        fault = ReadFault::TooLarge;
    std::string bytes;
    if (fault == ReadFault::NoFault) {
        // The size is a hint only: a file that grows meanwhile stops one byte
        // past the bound.
        const std::uint64_t limit = maxBytes + 1;
        bytes.resize(static_cast<std::size_t>(
            std::min<std::uint64_t>(limit, static_cast<std::uint64_t>(info.st_size) + 1)));
        std::size_t done = 0;
        for (;;) {
            if (done == bytes.size()) {
                if (done >= limit) break;
                bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(limit, 2 * done)));
            }
            const ssize_t got = read(fd, &bytes[done], bytes.size() - done);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) fault = ReadFault::Read;
            if (got <= 0) break;
            done += static_cast<std::size_t>(got);
        }
        if (fault == ReadFault::NoFault && done > maxBytes) fault = ReadFault::TooLarge;
        bytes.resize(done);
    }
    close(fd);
    if (fault == ReadFault::NoFault) text = std::move(bytes);
    return fault;
}

namespace {

// The names of the temporary files being written, for the signal handler to
// remove: the one piece of process-wide state in the program. A handler may
// touch only lock-free atomics and memory that is already there, so the
// names sit in a fixed array and every slot has an atomic state. A
// temporary that finds no free slot is written all the same; if the run is
// stopped meanwhile, the next run's removeStaleTemporaries clears it.
struct LiveTemporaries {
    enum : int { Free, Named, Taken };
    static constexpr int slots = 256;
    std::atomic<int> state[slots];
    char path[slots][PATH_MAX];
    std::atomic<int> opening;  // threads between naming a file and making it
    std::atomic<bool> stopping;
};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "a signal handler may use only lock-free atomics");

LiveTemporaries liveTemporaries;  // static storage: every slot starts free

int nameSlot(const std::string &path) {
    if (path.size() >= PATH_MAX) return -1;
    for (int i = 0; i < LiveTemporaries::slots; ++i) {
        int expected = LiveTemporaries::Free;
        // Taken while it is filled: the handler removes only whole names.
        if (!liveTemporaries.state[i].compare_exchange_strong(expected, LiveTemporaries::Taken))
            continue;
        std::memcpy(liveTemporaries.path[i], path.c_str(), path.size() + 1);
        liveTemporaries.state[i].store(LiveTemporaries::Named);
        return i;
    }
    return -1;
}

// Once the name is gone (renamed or removed). A slot the handler has taken
// stays taken: the process is ending.
void freeSlot(int &slot) {
    if (slot < 0) return;
    int expected = LiveTemporaries::Named;
    liveTemporaries.state[slot].compare_exchange_strong(expected, LiveTemporaries::Free);
    slot = -1;
}

extern "C" void removeLiveTemporaries(int signal) {
    liveTemporaries.stopping.store(true);
    for (int i = 0; i < LiveTemporaries::slots; ++i) {
        int expected = LiveTemporaries::Named;
        if (liveTemporaries.state[i].compare_exchange_strong(expected, LiveTemporaries::Taken))
            unlink(liveTemporaries.path[i]);
    }
    // A thread that is making a file removes it itself once it sees
    // `stopping`: wait for it, but not for ever (a hung file system).
    for (int wait = 0; wait < 2000 && liveTemporaries.opening.load() > 0; ++wait) {
        const timespec millisecond{0, 1000000};
        nanosleep(&millisecond, nullptr);
    }
    // SA_RESETHAND has put back the default action: the signal, delivered
    // again when the handler returns, ends the process as it would have.
    raise(signal);
}

sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, signal);
    return set;
}

// ".<name>.<16 lower-case hex digits>.tmp", as openTemporary names them.
bool temporaryName(const std::string &name) {
    const std::size_t size = name.size();
    if (size < 23 || name[0] != '.' || name.compare(size - 4, 4, ".tmp") != 0 || name[size - 21] != '.')
        return false;
    for (std::size_t i = size - 20; i < size - 4; ++i)
        if (!std::isdigit(static_cast<unsigned char>(name[i])) && (name[i] < 'a' || name[i] > 'f'))
            return false;
    return true;
}

// A short write is continued; a full disk or an I/O error ends it.
bool writeBytes(int fd, const char *data, std::size_t size) {
    for (std::size_t done = 0; done < size;) {
        const ssize_t count = write(fd, data + done, size - done);
        if (count > 0)
            done += static_cast<std::size_t>(count);
        else if (count == 0 || errno != EINTR)
            return false;
    }
    return true;
}

constexpr std::size_t temporaryBufferBytes = 64 * 1024;

}  // namespace

TemporaryFile::~TemporaryFile() {
    if (fd >= 0) close(fd);
    if (!path.empty()) unlink(path.c_str());
    freeSlot(slot);
}

bool openTemporary(const std::string &dir, const std::string &name, TemporaryFile &file) {
    std::random_device random;
    // No stop signal is handled on this thread while a name is chosen and its
    // file made; a handler on another thread waits for `opening`.
    const sigset_t stops = stopSignals();
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &stops, &previous);
    liveTemporaries.opening.fetch_add(1);
    int error = EEXIST;
    for (int attempt = 0; attempt < 16 && error == EEXIST; ++attempt) {
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, ".%08x%08x.tmp", random(), random());
        const std::string path = dir + "." + name.substr(0, 200) + suffix;
        int slot = nameSlot(path);
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        error = fd < 0 ? errno : 0;
        if (fd < 0) {
            freeSlot(slot);
            continue;
        }
        // The handler may have looked at the slot before it was named.
        if (liveTemporaries.stopping.load()) unlink(path.c_str());
        file.fd = fd;
        file.path = path;
        file.slot = slot;
    }
    liveTemporaries.opening.fetch_sub(1);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return error == 0;
}

void appendTemporary(TemporaryFile &file, const std::string &bytes) {
    if (file.failed) return;
    if (file.buffer.size() + bytes.size() <= temporaryBufferBytes) {
        file.buffer += bytes;
        return;
    }
    file.failed = !flushTemporary(file) || !writeBytes(file.fd, bytes.data(), bytes.size());
}

bool flushTemporary(TemporaryFile &file) {
    if (!file.failed && !file.buffer.empty())
        file.failed = !writeBytes(file.fd, file.buffer.data(), file.buffer.size());
    file.buffer.clear();
    return !file.failed;
}

bool finishTemporary(TemporaryFile &file) {
    bool ok = flushTemporary(file) && fsync(file.fd) == 0;
    ok = close(file.fd) == 0 && ok;
    file.fd = -1;
    file.failed = !ok;
    return ok;
}

void unnameTemporary(TemporaryFile &file) {
    unlink(file.path.c_str());
    file.path.clear();
    freeSlot(file.slot);
}

std::size_t renameTemporaries(const std::vector<TemporaryTarget> &targets) {
    const sigset_t stops = stopSignals();
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &stops, &previous);
    std::size_t renamed = 0;
    for (; renamed < targets.size(); ++renamed) {
        TemporaryFile &file = *targets[renamed].file;
        if (file.failed || std::rename(file.path.c_str(), targets[renamed].path.c_str()) != 0) break;
        file.path.clear();
        freeSlot(file.slot);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return renamed;
}

void removeTemporariesOnSignals() {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction action {};
        if (sigaction(signal, nullptr, &action) != 0 || action.sa_handler == SIG_IGN) continue;
        action = {};
        action.sa_handler = removeLiveTemporaries;
        action.sa_flags = static_cast<int>(SA_RESETHAND);
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, nullptr);
    }
}

void removeStaleTemporaries(const std::string &dir, const timespec &before) {
    DIR *folder = opendir(dir.c_str());
    if (!folder) return;
    const int folderFd = dirfd(folder);
    while (const dirent *entry = readdir(folder)) {
        struct stat info;
        if (!temporaryName(entry->d_name) ||
            fstatat(folderFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
            continue;
        const timespec &changed = info.st_mtim;
        if (changed.tv_sec < before.tv_sec ||
            (changed.tv_sec == before.tv_sec && changed.tv_nsec < before.tv_nsec))
            unlinkat(folderFd, entry->d_name, 0);
    }
    closedir(folder);
}

void replaceFile(const std::string &bytes, const std::string &path) {
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    TemporaryFile file;
    if (!openTemporary(dir, path.substr(dir.size()), file))
        throw std::runtime_error("Cannot create " + path);
    appendTemporary(file, bytes);
    if (!finishTemporary(file) || renameTemporaries({{&file, path}}) != 1)
        throw std::runtime_error("Cannot write " + path);
}

namespace {

// The file a chain of symbolic links ends at, whether or not it exists, so
// that the link stays and its target is the file replaced. A relative link
// is read against the folder of the link. A loop is left to the write to
// report.
std::string resolvedTarget(std::string path) {
    for (int hop = 0; hop < 40; ++hop) {
        struct stat info;
        if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
        char link[4096];
        const ssize_t length = readlink(path.c_str(), link, sizeof link);
        if (length <= 0 || static_cast<std::size_t>(length) >= sizeof link) return path;
        const std::string target(link, static_cast<std::size_t>(length));
        const std::size_t slash = path.rfind('/');
        path = target[0] == '/' || slash == std::string::npos ? target
                                                              : path.substr(0, slash + 1) + target;
    }
    return path;
}

}  // namespace

void writeOutputFile(const std::string &bytes, const std::string &path) {
    const std::string target = resolvedTarget(path);
    struct stat info;
    const bool exists = stat(target.c_str(), &info) == 0;
    if (exists && !S_ISREG(info.st_mode)) {
        // A device or a pipe (/dev/null, /dev/stdout) cannot be renamed
        // over: it is written in place.
        std::FILE *file = std::fopen(target.c_str(), "wb");
        if (!file) throw std::runtime_error("Cannot create " + path);
        bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
        ok = std::fflush(file) == 0 && ok;
        ok = std::fclose(file) == 0 && ok;
        if (!ok) throw std::runtime_error("Cannot write " + path);
        return;
    }
    const std::size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    TemporaryFile file;
    if (!openTemporary(dir, target.substr(dir.size()), file))
        throw std::runtime_error("Cannot create " + path);
    // A file replaced keeps its permissions; a new one gets the umask's.
    if (exists) (void)fchmod(file.fd, info.st_mode & 07777);
    appendTemporary(file, bytes);
    if (!finishTemporary(file) || renameTemporaries({{&file, target}}) != 1)
        throw std::runtime_error("Cannot write " + path);
}

}  // namespace sorvane
