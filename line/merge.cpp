// One report from several line runs: each folder's summary.csv and
// curves.csv read back into records, merged in the order given, with the
// links to their figures, curves and images rewritten to lead from the new
// folder to the old ones; the inversions of runs with --invert, with their
// profiles, go into the merged Vs section. This is how a line split over
// several machines comes back together; runs that do not belong together
// (other limits or geometry, a record twice) are warned of, not refused.
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "line/line.h"

namespace sorvane {

namespace {

std::string readText(const std::string &path) {
    std::string text;
    switch (readRegularFile(path, maxLineFileBytes, text)) {
    case ReadFault::NoFault: break;
    case ReadFault::NotRegular: throw std::runtime_error(path + " is not a regular file");
    case ReadFault::TooLarge:
        throw std::runtime_error(path + " is larger than " + std::to_string(maxLineFileBytes) +
                                 " bytes");
    case ReadFault::Open:
    case ReadFault::Read: throw std::runtime_error("Cannot read " + path);
    }
    return text;
}

bool isRegularFile(const std::string &path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string canonicalPath(const std::string &path) {
    std::error_code error;
    const std::filesystem::path canonical = std::filesystem::canonical(path, error);
    if (error) throw std::runtime_error("Cannot read folder " + path);
    return canonical.string();
}

}  // namespace

std::string relativePath(const std::string &from, const std::string &to) {
    const std::vector<std::string> a = splitText(from.substr(1), '/'), b = splitText(to.substr(1), '/');
    std::size_t common = 0;
    while (common < a.size() && common < b.size() && a[common] == b[common]) ++common;
    std::string path;
    for (std::size_t i = common; i < a.size(); ++i) path += path.empty() ? ".." : "/..";
    for (std::size_t i = common; i < b.size(); ++i) path += (path.empty() ? "" : "/") + b[i];
    return path.empty() ? "." : path;
}

std::vector<RecordResult> mergeLines(const std::string &outputDir, const std::vector<std::string> &dirs,
                                     std::vector<std::string> *warnings) {
    struct Source {
        std::string dir;
        std::vector<RecordResult> records;
        LineRun run;
        std::vector<LineInversion> inversions;
        bool inverted = false;  // the run inverted its spreads
    };
    // The output among the inputs would overwrite that run's own summary,
    // and a folder given twice would count its records twice.
    struct stat output;
    const bool outputExists = stat(outputDir.c_str(), &output) == 0;
    std::vector<std::pair<dev_t, ino_t>> identities;
    for (const std::string &dir : dirs) {
        struct stat info;
        if (stat(dir.c_str(), &info) != 0) continue;  // reported when read
        if (outputExists && info.st_dev == output.st_dev && info.st_ino == output.st_ino)
            throw std::runtime_error("The output folder is also an input: " + dir);
        const std::pair<dev_t, ino_t> identity{info.st_dev, info.st_ino};
        if (std::find(identities.begin(), identities.end(), identity) != identities.end())
            throw std::runtime_error("Folder given twice: " + dir);
        identities.push_back(identity);
    }
    std::vector<Source> sources;
    for (const std::string &dir : dirs) {
        const std::string summary = readText(joinPath(dir, "summary.csv"));
        const std::string curves = readText(joinPath(dir, "curves.csv"));
        Source source;
        source.dir = dir;
        // Runs of older versions wrote no run.csv: their settings are unknown.
        const std::string runFile = joinPath(dir, "run.csv");
        if (isRegularFile(runFile)) source.run = readRunCsv(readText(runFile), runFile);
        // run.csv is renamed last: files of two runs (one stopped between
        // its renames, or still renaming) do not match its digests.
        const LineRun &made = source.run;
        if ((!made.summaryDigest.empty() && made.summaryDigest != digestText(fileDigest(summary))) ||
            (!made.curvesDigest.empty() && made.curvesDigest != digestText(fileDigest(curves))))
            throw std::runtime_error(dir +
                                     " holds files of two runs: its summary.csv and curves.csv are not "
                                     "the ones its run.csv names");
        source.records = readSummaries(summary, curves, dir);
        // Only a run.csv that names the digest of inversions.csv vouches for
        // it: one without was a run without --invert, or an older version's.
        if (!made.inversionsDigest.empty()) {
            const std::string name = joinPath(dir, "inversions.csv");
            const std::string table = readText(name);
            if (made.inversionsDigest != digestText(fileDigest(table)))
                throw std::runtime_error(dir +
                                         " holds files of two runs: its inversions.csv is not the "
                                         "one its run.csv names");
            source.inversions = readInversionsCsv(table, name);
            source.inverted = true;
        }
        sources.push_back(std::move(source));
    }

    LineRun run = lineRunNow();
    auto setting = [&](std::string LineRun::*field, const char *what) {
        auto shown = [&](const Source &s) {
            const std::string &value = s.run.*field;
            return s.dir + " (" + (value.empty() ? "unknown" : value) + ")";
        };
        if (sources.empty()) return;
        run.*field = sources.front().run.*field;
        std::string list = shown(sources.front());
        bool differ = false;
        for (std::size_t i = 1; i < sources.size(); ++i) {
            differ = differ || sources[i].run.*field != run.*field;
            list += ", " + shown(sources[i]);
        }
        if (!differ) return;
        run.*field = "mixed";
        run.warnings.push_back(std::string("The folders differ in ") + what + ": " + list);
    };
    setting(&LineRun::limits, "limits");
    setting(&LineRun::geometry, "geometry");
    std::map<std::string, std::vector<std::string>> seen;  // record -> folders, in order
    for (const Source &source : sources)
        for (const RecordResult &record : source.records) seen[record.file].push_back(source.dir);
    for (const Source &source : sources)
        for (const RecordResult &record : source.records) {
            std::vector<std::string> &where = seen[record.file];
            if (where.size() < 2) continue;
            std::string list;
            for (const std::string &dir : where) list += (list.empty() ? "" : ", ") + dir;
            run.warnings.push_back(record.file + " appears " + std::to_string(where.size()) +
                                   " times (in " + list + ")");
            where.clear();
        }
    if (warnings) *warnings = run.warnings;

    timespec start;
    clock_gettime(CLOCK_REALTIME, &start);
    createOutputFolder(outputDir);
    OutputLock folderLock;
    lockOutputFolder(outputDir, folderLock);
    removeStaleTemporaries(outputDir, start);
    const std::string home = canonicalPath(outputDir);
    std::vector<RecordResult> merged;
    std::vector<LineInversion> inversions;
    bool inverted = false;
    for (Source &source : sources) {
        const std::string way = relativePath(home, canonicalPath(source.dir));
        std::vector<std::string> files;
        for (const RecordResult &record : source.records) files.push_back(record.file);
        const std::vector<std::string> stems = outputStems(files);
        for (std::size_t r = 0; r < source.records.size(); ++r) {
            RecordResult &record = source.records[r];
            // Linked only when it is there: a failed record has no files,
            // and a merged folder none of its own.
            auto link = [&](const std::string &name) {
                if (!record.ok || !isRegularFile(joinPath(source.dir, name))) return std::string();
                return way == "." ? name : way + "/" + name;
            };
            record.figureFile = link(stems[r] + ".dispersion.png");
            record.curveFile = link(stems[r] + ".curve.csv");
            record.imageFile = link(stems[r] + ".dispersion.ppm");
            merged.push_back(std::move(record));
        }
        // Each inversion's profile is read from where its run names it and
        // linked there; one that is gone is listed with the failures.
        for (LineInversion &inversion : source.inversions) {
            std::string path = inversion.profileFile;
            inversion.profileFile.clear();
            if (path.empty()) {
                if (inversion.error.empty()) inversion.error = "its profile.csv is not named";
            } else {
                path = joinPath(source.dir, path);
                try {
                    inversion.profile = readProfileCsv(readText(path), path);
                    inversion.profileFile = relativePath(home, canonicalPath(path));
                } catch (const std::runtime_error &e) {
                    if (inversion.error.empty()) inversion.error = e.what();
                }
            }
            inversions.push_back(std::move(inversion));
        }
        inverted = inverted || source.inverted;
    }
    std::vector<std::string> files;
    for (const RecordResult &record : merged) files.push_back(record.file);
    LineFiles lineFiles;
    openLineFiles(lineFiles, outputDir, files);
    for (RecordResult &record : merged) addLineRecord(lineFiles, record);
    finishLineFiles(lineFiles, merged, "Line QC of " + outputDir, run, inverted ? &inversions : nullptr);
    return merged;
}

}  // namespace sorvane
