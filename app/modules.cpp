// Modules of the program's own, loaded when a mode first needs one: the
// interactive driver (X11) and the figure modes (cairo), so that each mode
// starts without loading or relocating the libraries of the others. The
// executable's run path names the folder, <libdir>/sorvane, laid out the
// same way in the build tree. A module stays loaded until the program exits.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/app.h"

namespace sorvane {

namespace {

// dlerror's text, which names the module first when the module itself is
// the problem; the message names it once.
std::runtime_error loadError(const std::string &module, const std::string &path) {
    std::string reason = dlerror();
    if (reason.rfind(path + ": ", 0) == 0) reason.erase(0, path.size() + 2);
    return std::runtime_error("Cannot load " + module + ": " + reason);
}

// Where the dynamic loader looks for the program's libraries, in its order
// (LD_LIBRARY_PATH, the run path with $ORIGIN expanded, the system folders).
// dlopen would look there by itself, but only when the program calls it
// directly: a sanitizer's dlopen wrapper makes the wrapper the caller.
std::vector<std::string> searchFolders() {
    std::vector<std::string> folders;
    void *program = dlopen(nullptr, RTLD_NOW);
    Dl_serinfo size;
    if (!program || dlinfo(program, RTLD_DI_SERINFOSIZE, &size) != 0) return folders;
    std::vector<std::max_align_t> buffer(size.dls_size / sizeof(std::max_align_t) + 1);
    Dl_serinfo *info = reinterpret_cast<Dl_serinfo *>(buffer.data());
    *info = size;
    if (dlinfo(program, RTLD_DI_SERINFOSIZE, info) != 0 || dlinfo(program, RTLD_DI_SERINFO, info) != 0)
        return folders;
    for (unsigned i = 0; i < info->dls_cnt; ++i) folders.push_back(info->dls_serpath[i].dls_name);
    return folders;
}

}  // namespace

void *moduleEntry(const std::string &module, const std::string &entry) {
    std::string path = module;
    for (const std::string &folder : searchFolders()) {
        struct stat info;
        if (stat((folder + "/" + module).c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            path = folder + "/" + module;
            break;
        }
    }
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) throw loadError(module, path);
    void *address = dlsym(handle, entry.c_str());
    if (!address) throw loadError(module, path);
    return address;
}

}  // namespace sorvane
