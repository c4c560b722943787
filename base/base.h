// Small facts every folder uses: the number texts, path and string helpers,
// pi, the distance between two positions, the two ways a whole file is
// written and the temporary files both go through. Nothing here includes
// another folder of this project, so every folder may include it.
#pragma once

#include <time.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sorvane {

// --- constants and geometry

constexpr double pi = 3.14159265358979323846;

// A position taken from a location keyword, in metres.
struct Vec3 {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    bool valid = false;
};

// Straight-line distance in metres, sqrt(dx dx + dy dy + dz dz) in this order.
double distance(const Vec3 &a, const Vec3 &b);

// --- number texts ("C" notation: nothing here sets a locale)

// Six significant digits, as printf "%g" and a default standard stream write it.
std::string formatGeneral(double value);

// Eight significant digits, printf "%.8g": an edit field's starting text.
std::string formatEightDigits(double value);

// The shortest text that reads back as the same double ("nan", "inf" for
// those values).
std::string formatShortest(double value);

// formatShortest for a finite value, "" for NaN or infinity: an empty table
// field where a number is missing.
std::string formatShortestFinite(double value);

// --- paths and strings

// The part after the last '/', the whole path when it has none.
std::string baseName(const std::string &path);

// The folder holding path: "." when it has no '/', "/" for one at the root.
std::string parentFolder(const std::string &path);

// dir and name with one '/' between them; dir "" is the current folder.
std::string joinPath(const std::string &dir, const std::string &name);

// ASCII letters lowered; other bytes (UTF-8 included) as they are.
std::string lowerCase(std::string text);

// The text with every control character replaced by '?', so that a name
// holding a line break cannot end a comment line early.
std::string oneLine(const std::string &text);

// --- text for spreadsheets and terminals

// A CSV cell's text that no spreadsheet takes for a formula (OWASP, "CSV
// Injection"): text that begins with =, +, -, @, a tab or a carriage return,
// or with single quotes followed by one of these, gets a single quote in
// front; any other text is returned as it is. The caller quotes the cell.
std::string spreadsheetSafe(const std::string &text);

// spreadsheetSafe undone: the text of a quoted cell as it was written.
std::string spreadsheetText(const std::string &cell);

// The text with every control byte (0x00-0x1f, 0x7f) written as \xNN, so
// that a name cannot move the cursor, clear the screen or set a title.
std::string terminalSafe(const std::string &text);

// The longest an error or progress line of the newer modes may be.
constexpr std::size_t maxLineBytes = 300;

// The text cut to at most maxBytes bytes, ending in "..." when cut; no UTF-8
// character or \xNN escape of terminalSafe is split.
std::string cutLine(const std::string &text, std::size_t maxBytes = maxLineBytes);

// cutLine(terminalSafe(text)): a line of the user's names and file contents
// fit for a terminal.
std::string terminalLine(const std::string &text);

// --- whole files
//
// Two policies, both whole files or none. writeOutputFile serves a single
// record's outputs, one file named by the user, which may be a symbolic
// link. replaceFile serves a run that rewrites a folder of results which
// someone may be reading (or that may be stopped). Either way the old file
// stays whole until the new one is complete on the disk.

// Writes a whole encoded file the way replaceFile does, into the file a
// symbolic link given as path ends at (the link stays, a dangling one gets
// its target made); an existing file keeps its permissions. A device or a
// pipe is written in place. Throws "Cannot create <path>" when the file
// cannot be made and "Cannot write <path>" when a later step fails, leaving
// the previous file as it was and no temporary behind.
void writeOutputFile(const std::string &bytes, const std::string &path);

// Replaces path with a file of these bytes, or leaves it as it was: the
// bytes go to a new file beside it (".<name>.<random>.tmp"), which is
// written, flushed to the disk and closed, then renamed over path. On any
// failure the new file is removed; throws "Cannot create <path>" when the
// new file cannot be made, "Cannot write <path>" when a later step fails.
void replaceFile(const std::string &bytes, const std::string &path);

// --- temporary files
//
// A file being written beside its target, ".<name>.<16 hex digits>.tmp".
// From the moment it is made until it is renamed or loses its name, its
// name is known to the handler that removeTemporariesOnSignals installs, so
// that a run stopped by SIGINT, SIGTERM or SIGHUP leaves none behind; a run
// stopped harder leaves them to removeStaleTemporaries. Writes are buffered;
// the first failure is kept and reported by finishTemporary. Closing a
// temporary that was not renamed removes it.
struct TemporaryFile {
    int fd = -1;
    std::string path;     // "" once renamed or unnamed
    int slot = -1;        // its place among the names the handler removes; -1: none
    std::string buffer;   // bytes not yet written
    bool failed = false;  // a write failed: the file is not whole
    TemporaryFile() = default;
    TemporaryFile(const TemporaryFile &) = delete;
    TemporaryFile &operator=(const TemporaryFile &) = delete;
    ~TemporaryFile();  // closes; removes the file unless it was renamed
};

// A new temporary in dir (with its trailing '/', or "" for the current
// folder), named after name and made unique by a random part, open for
// reading and writing; false when it cannot be made (errno tells why). The
// name is cut so that the random part always fits NAME_MAX.
bool openTemporary(const std::string &dir, const std::string &name, TemporaryFile &file);

// Appends bytes to the file.
void appendTemporary(TemporaryFile &file, const std::string &bytes);

// Writes what is buffered; false when any write so far failed.
bool flushTemporary(TemporaryFile &file);

// Flushes, then flushes the file to the disk and closes it, so that a crash
// after a rename leaves the old file or the new one, never an empty one;
// false when any step so far failed.
bool finishTemporary(TemporaryFile &file);

// Removes the name and keeps the file open: a scratch file that nothing can
// leave behind, read back with pread(2).
void unnameTemporary(TemporaryFile &file);

// Renames each finished temporary over its target in the order given, with
// SIGINT, SIGTERM and SIGHUP held back meanwhile, so that a run stopped by
// one of them has renamed all or none. The number renamed: all but on a
// failure, which stops the renames (the ones before it stay renamed).
struct TemporaryTarget {
    TemporaryFile *file;
    std::string path;
};
std::size_t renameTemporaries(const std::vector<TemporaryTarget> &targets);

// Makes SIGINT, SIGTERM and SIGHUP remove every temporary that is being
// written before they end the process as they would have; a signal that is
// ignored stays ignored.
void removeTemporariesOnSignals();

// Removes from dir the regular files named as temporaries are that were
// last changed before `before` (CLOCK_REALTIME): what a run stopped harder
// than a signal handler can see (SIGKILL, a crash) left behind.
void removeStaleTemporaries(const std::string &dir, const timespec &before);

// --- memory

// For a run that analyses one record and ends: a page fault costs as much
// as a few hundred kilobytes of the transform, and such a run would take
// thousands of them touching its buffers once. Puts every thread on one
// heap, keeps large buffers on it and what is freed for reuse, and asks
// for 2 MiB pages over the next 64 MiB of it. Call before any helper
// thread starts. Not for long runs over many records, whose heap must not
// grow with the line.
void useHugePageHeap();

// --- bounded reads

// Why readRegularFile gave no text.
enum class ReadFault { NoFault, Open, NotRegular, TooLarge, Read };

// The whole of a regular file of at most maxBytes into text. The file is
// opened without blocking, so a FIFO neither hangs the read nor is read; a
// device, a folder or a FIFO is NotRegular, and nothing is read from a file
// larger than maxBytes.
ReadFault readRegularFile(const std::string &path, std::uint64_t maxBytes, std::string &text);

}  // namespace sorvane
