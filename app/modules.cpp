// Modules of the program's own, loaded when a mode first needs one. The
// interactive driver is such a module, so that the command-line modes start
// without loading or relocating the X libraries it links. The executable's
// run path names the folder: its own in the build tree, <libdir>/sorvane
// once installed. A module stays loaded until the program exits.
#include <dlfcn.h>

#include <stdexcept>
#include <string>

#include "app/app.h"

namespace sorvane {

namespace {

// dlerror's text, which names the module first when the module itself is
// the problem; the message names it once.
std::runtime_error loadError(const std::string &module) {
    std::string reason = dlerror();
    if (reason.rfind(module + ": ", 0) == 0) reason.erase(0, module.size() + 2);
    return std::runtime_error("Cannot load " + module + ": " + reason);
}

}  // namespace

void *moduleEntry(const std::string &module, const std::string &entry) {
    void *handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) throw loadError(module);
    void *address = dlsym(handle, entry.c_str());
    if (!address) throw loadError(module);
    return address;
}

}  // namespace sorvane
