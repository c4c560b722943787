// The run over a whole line: every record read, analysed, checked and drawn
// on a pool of workers, each holding one record at a time, and its files
// written beside the line's summaries. A record that fails becomes an error
// row; nothing one record does stops the others. Every file is replaced
// whole or not at all: written beside its target, then renamed over it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "composite/composite.h"
#include "figure/figure.h"
#include "line/line.h"
#include "render/render.h"

namespace sorvane {

namespace {

// Everything of one record: read, limits, geometry, analysis, curve,
// checks, then its three files, written only once all are encoded. The
// analysis runs on this worker's thread alone.
// geometry receives where the offsets came from once the record is read.
RecordResult lineRecord(const LineInput &input, const std::string &stem, const LineJob &job,
                        std::string &geometry) {
    RecordResult result;
    result.file = input.file;
    try {
        if (!input.error.empty()) throw std::runtime_error(input.error);
        Seg2Data record = readSeg2(input.file);
        result.traces = record.traces.size();
        result.samples = record.traces.empty() ? 0 : record.traces.front().samples.size();
        result.interval = record.sampleInterval;

        CurveSource source;
        source.record = input.file;
        source.limits = recordLimits(record, job.limits);
        requireTwoTraces(record);
        source.geometry = useGeometry(record, job.geometry);
        geometry = source.geometry;
        const Analysis analysis = analyse(record, source.limits, 1);
        const DispersionCurve curve = pickCurve(record, source.limits, 1);
        result.traceQc = traceQc(record, analysis);
        result.shotQc = shotQc(record, result.traceQc, curve.points, source.limits);
        result.verdict = verdictFor(result.traceQc, result.shotQc);
        result.reason = verdictReason(result.traceQc, result.shotQc);

        const FigureInput figure{baseName(input.file), source.geometry, record, analysis, &curve};
        const std::string png = renderFigure(figure, FigureOptions{});
        const std::string csv = encodeCurveCsv(curve, source);
        const std::string ppm = encodePpm(analysis.dispersion, PaletteType::Turbo,
                                          ContrastType::Enhanced, 1);
        const std::string figureFile = stem + ".dispersion.png", curveFile = stem + ".curve.csv",
                          imageFile = stem + ".dispersion.ppm";
        // An output folder that holds records keeps them.
        for (const std::string &name : {figureFile, curveFile, imageFile})
            if (isSeg2File(joinPath(job.outputDir, name)))
                throw std::runtime_error(joinPath(job.outputDir, name) +
                                         " is a SEG-2 record: not replaced");
        replaceFile(png, joinPath(job.outputDir, figureFile));
        replaceFile(csv, joinPath(job.outputDir, curveFile));
        replaceFile(ppm, joinPath(job.outputDir, imageFile));

        result.curve = curve.points;
        for (const Trace &trace : record.traces) result.receivers.push_back(trace.receiver);
        result.array = curve.array;
        result.limits = source.limits;
        result.geometry = source.geometry;
        result.figureFile = figureFile;
        result.curveFile = curveFile;
        result.imageFile = imageFile;
        result.ok = true;
    } catch (const std::exception &e) {
        // Only the row is kept: a failed record links to no file.
        result.ok = false;
        result.message = e.what();
        result.traceQc.clear();
        result.curve.clear();
    }
    return result;
}

// The progress line, kept on one line of a terminal by returning to its
// start; padded so that a shorter text covers a longer one.
struct Progress {
    std::ostream *out = nullptr;
    std::size_t shown = 0;  // characters of the line on screen
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

void showText(Progress &progress, const std::string &text) {
    std::string line = "\r" + text;
    if (text.size() < progress.shown)
        line += std::string(progress.shown - text.size(), ' ') + "\r" + text;
    *progress.out << line << std::flush;
    progress.shown = text.size();
}

void showProgress(Progress &progress, std::size_t done, std::size_t total, std::size_t failed) {
    const long seconds = static_cast<long>(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - progress.start).count());
    showText(progress, "Line: " + std::to_string(done) + " of " + std::to_string(total) + " records, " +
                           std::to_string(failed) + " failed, " + std::to_string(seconds) + " s");
}

void showFailure(Progress &progress, const RecordResult &record) {
    showText(progress, "");
    *progress.out << record.file << ": " << record.message << "\n";
}

}  // namespace

ShotCurve lineShot(const RecordResult &record) {
    DispersionCurve curve;
    curve.points = record.curve;
    curve.array = record.array;
    return shotCurve(curve, record.file, record.limits, record.geometry);
}

void createOutputFolder(const std::string &dir) {
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (!std::filesystem::is_directory(dir, error))
        throw std::runtime_error("Cannot create folder " + dir);
    // A read-only folder would fail every record: find out before the work.
    std::string probe;
    const int fd = openTemporary(joinPath(dir, ""), "write-test", probe);
    if (fd < 0) throw std::runtime_error("Cannot write to folder " + dir);
    close(fd);
    unlink(probe.c_str());
}

OutputLock::~OutputLock() {
    if (fd >= 0) close(fd);
}

void lockOutputFolder(const std::string &dir, OutputLock &lock) {
    // The folder itself is locked: no lock file is left behind to be
    // mistaken for a result or removed under a running run.
    lock.fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock.fd < 0) throw std::runtime_error("Cannot write to folder " + dir);
    if (flock(lock.fd, LOCK_EX | LOCK_NB) != 0)
        throw std::runtime_error("Another run is writing to " + dir);
}

std::vector<LineInput> lineInputs(const std::vector<std::string> &inputs) {
    std::vector<LineInput> found;
    for (const std::string &input : inputs) {
        struct stat info;
        if (stat(input.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            found.push_back({input, ""});
            continue;
        }
        DIR *dir = opendir(input.c_str());
        if (!dir) {
            found.push_back({input, "Cannot open folder: " + input});
            continue;
        }
        std::vector<std::string> names;
        while (const dirent *entry = readdir(dir)) {
            const std::string name = entry->d_name;
            struct stat file;
            if (lineRecordName(name) && stat(joinPath(input, name).c_str(), &file) == 0 &&
                S_ISREG(file.st_mode))
                names.push_back(name);
        }
        closedir(dir);
        std::sort(names.begin(), names.end());
        for (const std::string &name : names) found.push_back({joinPath(input, name), ""});
    }
    return found;
}

bool lineRecordName(const std::string &name) {
    const std::string lower = lowerCase(name);
    for (const char *extension : {".sg2", ".seg2", ".dat"}) {
        const std::size_t size = std::char_traits<char>::length(extension);
        if (lower.size() >= size && lower.compare(lower.size() - size, size, extension) == 0)
            return true;
    }
    return false;
}

std::vector<std::string> outputStems(const std::vector<std::string> &files) {
    std::vector<std::string> stems;
    std::set<std::string> taken;  // lower case
    for (const std::string &file : files) {
        const std::string name = baseName(file);
        std::string stem = name;
        for (int n = 2; taken.count(lowerCase(stem)); ++n) stem = name + "~" + std::to_string(n);
        taken.insert(lowerCase(stem));
        stems.push_back(stem);
    }
    return stems;
}

void writeLineFiles(const std::vector<RecordResult> &records, const std::string &dir,
                    const std::string &title, const LineRun &run,
                    const std::vector<LineInversion> *inversions) {
    replaceFile(summaryCsv(records), joinPath(dir, "summary.csv"));
    replaceFile(curvesCsv(records), joinPath(dir, "curves.csv"));
    replaceFile(runCsv(run), joinPath(dir, "run.csv"));
    replaceFile(reportHtml(records, title, run, inversions), joinPath(dir, "report.html"));
}

void addSpreadComposites(std::vector<RecordResult> &records, const std::vector<std::string> &stems,
                         const std::string &dir) {
    std::vector<std::size_t> ok;
    std::vector<std::vector<Vec3>> receivers;
    for (std::size_t i = 0; i < records.size(); ++i)
        if (records[i].ok) {
            ok.push_back(i);
            receivers.push_back(records[i].receivers);
        }
    const std::vector<std::size_t> groups = spreadGroups(receivers);
    const std::size_t groupCount = groups.empty() ? 0
                                                  : *std::max_element(groups.begin(), groups.end()) + 1;
    for (std::size_t g = 0; g < groupCount; ++g) {
        std::vector<std::size_t> members;  // indices into records
        for (std::size_t k = 0; k < ok.size(); ++k)
            if (groups[k] == g) members.push_back(ok[k]);
        if (members.size() < 2) continue;
        std::vector<ShotCurve> shots;
        for (std::size_t i : members) shots.push_back(lineShot(records[i]));
        const CompositeCurve composite = combineCurves(shots);
        const std::string name = stems[members.front()] + "_" + std::to_string(members.size()) + "shots";
        const std::string table = encodeCompositeCsv(composite, shots);
        const std::string figure = renderCompositeFigure({composite, shots}, FigureOptions{});
        for (const std::string &file : {name + ".composite.csv", name + ".composite.png"})
            if (isSeg2File(joinPath(dir, file)))
                throw std::runtime_error(joinPath(dir, file) + " is a SEG-2 record: not replaced");
        replaceFile(table, joinPath(dir, name + ".composite.csv"));
        replaceFile(figure, joinPath(dir, name + ".composite.png"));
        for (std::size_t i : members) {
            records[i].spread = name;
            records[i].compositePoints = composite.points.size();
        }
    }
}

std::vector<RecordResult> runLine(const LineJob &job, std::ostream *progressStream) {
    const std::vector<LineInput> inputs = lineInputs(job.inputs);
    if (inputs.empty())
        throw std::runtime_error("No SEG-2 records (.sg2, .seg2 or .dat files) in the inputs");
    createOutputFolder(job.outputDir);
    OutputLock folderLock;
    lockOutputFolder(job.outputDir, folderLock);
    std::vector<std::string> files;
    for (const LineInput &input : inputs) files.push_back(input.file);
    const std::vector<std::string> stems = outputStems(files);

    const std::size_t total = inputs.size();
    std::vector<RecordResult> records(total);
    std::vector<std::string> geometries(total);
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t next = 0, done = 0, failed = 0;
    std::vector<std::size_t> failures;  // not yet shown

    auto work = [&]() {
        for (;;) {
            std::size_t index;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (next == total) return;
                index = next++;
            }
            RecordResult record = lineRecord(inputs[index], stems[index], job, geometries[index]);
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (!record.ok) ++failed, failures.push_back(index);
                records[index] = std::move(record);
                ++done;
            }
            changed.notify_one();
        }
    };
    const std::size_t count = std::min<std::size_t>(total,
                                                    static_cast<std::size_t>(std::max(job.threads, 1)));
    std::vector<std::thread> workers;
    try {
        for (std::size_t w = 0; w < count; ++w) workers.emplace_back(work);
    } catch (const std::system_error &) {
        // Out of threads: the ones started do the work.
        if (workers.empty()) throw;
    }

    if (progressStream) {
        Progress progress;
        progress.out = progressStream;
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            // Written without the lock: a terminal that blocks (a paused
            // scroll) must not hold up the workers.
            std::vector<std::size_t> fresh;
            fresh.swap(failures);
            const std::size_t seen = done, failedSoFar = failed;
            lock.unlock();
            for (std::size_t index : fresh) showFailure(progress, records[index]);
            showProgress(progress, seen, total, failedSoFar);
            lock.lock();
            if (seen == total) break;
            // Redrawn at least every half second, for the elapsed time.
            changed.wait_for(lock, std::chrono::milliseconds(500), [&] { return done != seen; });
        }
        lock.unlock();
        showText(progress, "");
    }
    for (std::thread &worker : workers) worker.join();

    addSpreadComposites(records, stems, job.outputDir);
    std::vector<LineInversion> inversions;
    if (job.invert) inversions = invertLine(records, stems, job.threads);
    LineRun run = lineRunNow();
    run.limits = "default";
    if (job.limits)
        run.limits = formatShortest(job.limits->fmin) + " " + formatShortest(job.limits->fmax) + " " +
                     formatShortest(job.limits->vmin) + " " + formatShortest(job.limits->vmax);
    // The options are the same for every record; a record that failed
    // before its geometry was applied says nothing about them.
    for (const std::string &geometry : geometries)
        if (run.geometry.empty()) run.geometry = geometry;
    writeLineFiles(records, job.outputDir, "Line QC of " + job.outputDir, run,
                   job.invert ? &inversions : nullptr);
    return records;
}

}  // namespace sorvane
