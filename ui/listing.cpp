// The chooser's view of the file system: one folder's sub-folders and SEG-2
// records, and the small files in the home folder that remember where the
// last record was chosen.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "ui/ui.h"

namespace sorvane {

namespace {

bool isRegularFile(const std::string &path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// A missing or unreadable file reads as an empty line. The line is kept as it
// is: a stray space or carriage return makes it name another folder.
std::string firstLine(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    if (in) std::getline(in, line);
    return line;
}

}  // namespace

bool isDirectory(const std::string &path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string homeDirectory() {
    const char *home = std::getenv("HOME");
    return home ? home : ".";
}

std::vector<FileEntry> listDataDirectory(const std::string &folder) {
    DIR *dir = opendir(folder.c_str());
    // Fixed text: kept exactly as first released.
    if (!dir) throw std::runtime_error("Cannot open folder: " + folder);
    std::vector<FileEntry> entries;
    while (const dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = folder == "/" ? "/" + name : folder + "/" + name;
        if (isDirectory(path))
            entries.push_back({name, true});
        else if (isRegularFile(path) && recordFileName(name))
            entries.push_back({name, false});
    }
    closedir(dir);
    std::sort(entries.begin(), entries.end(), [](const FileEntry &a, const FileEntry &b) {
        if (a.isFolder != b.isFolder) return a.isFolder;
        return lowerCase(a.name) < lowerCase(b.name);
    });
    return entries;
}

std::string readLastFolder() {
    const std::string home = homeDirectory();
    // The second file is the one of the program's earlier release: read as a
    // fall-back, never written.
    for (const char *file : {"/.sorvane_lastdir", "/.quorrin_lastdir"}) {
        const std::string line = firstLine(home + file);
        if (!line.empty() && isDirectory(line)) return line;
    }
    return home;
}

void writeLastFolder(const std::string &chosenPath) {
    const std::string folder = parentFolder(chosenPath);
    std::ofstream out(homeDirectory() + "/.sorvane_lastdir", std::ios::binary | std::ios::trunc);
    if (out) out << folder << '\n';
}

}  // namespace sorvane
