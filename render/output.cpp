// Whole files written at once: a failed write never passes as a written file.
#include <sys/stat.h>

#include <cstdio>
#include <stdexcept>

#include "render/render.h"

namespace sorvane {

void writeOutputFile(const std::string &bytes, const std::string &path) {
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file) throw std::runtime_error("Cannot create " + path);
    // A full disk or an I/O error must not pass as a written file: check
    // the write, the flush and the close, and leave no truncated file.
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    ok = std::fflush(file) == 0 && ok;
    ok = std::fclose(file) == 0 && ok;
    if (!ok) {
        struct stat info;
        if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) std::remove(path.c_str());
        throw std::runtime_error("Cannot write " + path);
    }
}

}  // namespace sorvane
