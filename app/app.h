// Program entry and modes: the command line, the information report, the
// batch export flows and the interactive driver. Each mode returns the exit
// status; failures are thrown as std::runtime_error and reach main's handler.
#pragma once

#include <ostream>
#include <string>

// The eight usage lines.
void usage(std::ostream &err);

// Dispatches on the arguments (without the program name); returns the status.
int runCommandLine(int argc, char **argv, std::ostream &out, std::ostream &err);

// --info: the nine-line report.
int runInfo(const std::string &path, std::ostream &out);

// --pgm / --ppm with 2 or 6 further arguments.
int runBatch(bool colour, int argc, char **argv, std::ostream &out);

// No argument (empty path: the chooser) or a file argument.
int runInteractive(const std::string *path);
