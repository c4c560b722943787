// The two ways a whole file is written; see base.h for when each applies.
// Either way a failed write never passes as a written file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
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

int openTemporary(const std::string &dir, const std::string &name, std::string &temporary) {
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, ".%08x%08x.tmp", random(), random());
        temporary = dir + "." + name.substr(0, 200) + suffix;
        const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

namespace {

// Writes the bytes to fd and closes it; on failure removes the temporary.
// A short write is continued; a full disk or an I/O error ends it. The data
// reach the disk before the caller's rename, so that a crash leaves the old
// file or the new one, never an empty one.
bool writeAll(int fd, const std::string &bytes, const std::string &temporary) {
    bool ok = true;
    for (std::size_t done = 0; ok && done < bytes.size();) {
        const ssize_t count = write(fd, bytes.data() + done, bytes.size() - done);
        if (count > 0)
            done += static_cast<std::size_t>(count);
        else
            ok = count < 0 && errno == EINTR;
    }
    ok = ok && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok) unlink(temporary.c_str());
    return ok;
}

}  // namespace

void replaceFile(const std::string &bytes, const std::string &path) {
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string temporary;
    const int fd = openTemporary(dir, path.substr(dir.size()), temporary);
    if (fd < 0) throw std::runtime_error("Cannot create " + path);
    bool ok = writeAll(fd, bytes, temporary);
    ok = ok && std::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        unlink(temporary.c_str());
        throw std::runtime_error("Cannot write " + path);
    }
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
    std::string temporary;
    const int fd = openTemporary(dir, target.substr(dir.size()), temporary);
    if (fd < 0) throw std::runtime_error("Cannot create " + path);
    // A file replaced keeps its permissions; a new one gets the umask's.
    if (exists) (void)fchmod(fd, info.st_mode & 07777);
    if (!writeAll(fd, bytes, temporary)) throw std::runtime_error("Cannot write " + path);
    if (std::rename(temporary.c_str(), target.c_str()) != 0) {
        unlink(temporary.c_str());
        throw std::runtime_error("Cannot write " + path);
    }
}

}  // namespace sorvane
