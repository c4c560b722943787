// sorvane_manpage TEMPLATE OUTPUT: the manual page, built from its
// hand-written prose and the table of modes. In the template, the line
// `.\" @synopsis` becomes the SYNOPSIS, one line per mode, and each line
// `.\" @mode KEY` (KEY: the mode's name, its synopsis when it has no name,
// or "none") becomes the tag of that mode's entry. Every mode needs exactly
// one entry, so that a mode added to the table cannot go undocumented.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include "app/app.h"

namespace {

std::string modeKey(const sorvane::ModeInfo &mode) {
    if (*mode.name) return mode.name;
    return *mode.synopsis ? mode.synopsis : "none";
}

int fail(const std::string &message) {
    std::cerr << "sorvane_manpage: " << message << "\n";
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) return fail("usage: sorvane_manpage TEMPLATE OUTPUT");
    std::ifstream in(argv[1]);
    if (!in) return fail(std::string("cannot open ") + argv[1]);
    std::map<std::string, int> entries;
    for (const sorvane::ModeInfo &mode : sorvane::modeTable()) entries[modeKey(mode)] = 0;

    const std::string modeMarker = ".\\\" @mode ";
    std::ostringstream page;
    for (std::string line; std::getline(in, line);) {
        if (line == ".\\\" @synopsis") {
            page << sorvane::manSynopsis();
        } else if (line.compare(0, modeMarker.size(), modeMarker) == 0) {
            const std::string key = line.substr(modeMarker.size());
            if (!entries.count(key)) return fail("no mode " + key + " in the table");
            ++entries[key];
            for (const sorvane::ModeInfo &mode : sorvane::modeTable())
                if (modeKey(mode) == key) page << ".TP\n" << sorvane::manTag(mode) << "\n";
        } else {
            page << line << "\n";
        }
    }
    for (const auto &[key, count] : entries)
        if (count != 1) return fail("mode " + key + " has " + std::to_string(count) + " entries, not 1");

    std::ofstream out(argv[2], std::ios::binary);
    out << page.str();
    out.close();
    if (!out) {
        std::remove(argv[2]);
        return fail(std::string("cannot write ") + argv[2]);
    }
    return 0;
}
