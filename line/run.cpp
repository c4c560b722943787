// The run over a whole line: every record read, analysed, checked and drawn
// on a pool of workers, each holding one record at a time, and its files
// written beside the line's summaries. A record that fails becomes an error
// row; nothing one record does stops the others. Every file is replaced
// whole or not at all: written beside its target, then renamed over it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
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
#include <utility>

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
        Seg2Data record = readSeg2(input.file, ShortTrace::OwnMessage);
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
        const std::string csv = encodeCurveCsv(curve, source, 1);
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
    *progress.out << terminalLine(record.file + ": " + record.message) << "\n";
}

}  // namespace

ShotCurve lineShot(const RecordResult &record, std::vector<CurvePoint> points) {
    DispersionCurve curve;
    curve.points = std::move(points);
    curve.array = record.array;
    return shotCurve(curve, record.file, record.limits, record.geometry);
}

void createOutputFolder(const std::string &dir) {
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (!std::filesystem::is_directory(dir, error))
        throw std::runtime_error("Cannot create folder " + dir);
    // A read-only folder would fail every record: find out before the work.
    TemporaryFile probe;
    if (!openTemporary(joinPath(dir, ""), "write-test", probe))
        throw std::runtime_error("Cannot write to folder " + dir);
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
        // A file name may take NAME_MAX (255) bytes, but not once the longest
        // suffix ("~12_34shots.composite.png") follows it: the first 200
        // bytes, cut between UTF-8 characters, leave room for any.
        std::string name = baseName(file);
        std::size_t keep = std::min<std::size_t>(name.size(), 200);
        while (keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xc0) == 0x80) --keep;
        name.resize(keep);
        std::string stem = name;
        for (int n = 2; taken.count(lowerCase(stem)); ++n) stem = name + "~" + std::to_string(n);
        taken.insert(lowerCase(stem));
        stems.push_back(stem);
    }
    return stems;
}

void addSpreadComposites(std::vector<RecordResult> &records, const std::vector<std::string> &stems,
                         const std::string &dir, const CurveStore &store) {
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
        for (std::size_t i : members) shots.push_back(lineShot(records[i], storedCurve(store, i)));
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

void writeInversionProfiles(const std::vector<LineInversion> &inversions,
                            const std::vector<std::string> &names, const std::string &dir) {
    for (const LineInversion &inversion : inversions) {
        if (inversion.profileTable.empty()) continue;
        const std::string path = joinPath(dir, inversion.name + ".profile.csv");
        if (isSeg2File(path)) throw std::runtime_error(path + " is a SEG-2 record: not replaced");
        replaceFile(inversion.profileTable, path);
    }
    // A profile an earlier run left for a record or spread of this run that
    // has none now would pass for this run's.
    for (const std::string &name : names) {
        if (name.empty()) continue;
        const bool written = std::any_of(
            inversions.begin(), inversions.end(),
            [&](const LineInversion &i) { return i.name == name && !i.profileTable.empty(); });
        if (written) continue;
        removeLeftFile(joinPath(dir, name + ".profile.csv"), profileCsvHeader);
    }
}

LineOutcome runLine(const LineJob &job, std::ostream *progressStream) {
    const std::vector<LineInput> inputs = lineInputs(job.inputs);
    if (inputs.empty())
        throw std::runtime_error("No SEG-2 records (.sg2, .seg2 or .dat files) in the inputs");
    timespec start;
    clock_gettime(CLOCK_REALTIME, &start);
    createOutputFolder(job.outputDir);
    OutputLock folderLock;
    lockOutputFolder(job.outputDir, folderLock);
    // Held by no other run now: a temporary older than this run is left over.
    removeStaleTemporaries(job.outputDir, start);
    std::vector<std::string> files;
    for (const LineInput &input : inputs) files.push_back(input.file);
    const std::vector<std::string> stems = outputStems(files);
    LineFiles lineFiles;
    openLineFiles(lineFiles, job.outputDir, files);

    const std::size_t total = inputs.size();
    const std::size_t count = std::min<std::size_t>(total,
                                                    static_cast<std::size_t>(std::max(job.threads, 1)));
    // Records done ahead of the first one not yet written wait in memory:
    // a few per worker keep the workers busy while one record is slow.
    const std::size_t ahead = 4 * count;
    LineOutcome outcome;
    std::vector<RecordResult> &records = outcome.records;
    records.resize(total);
    std::vector<char> finished(total, 0);
    std::vector<std::string> geometries(total);
    std::mutex mutex;
    std::condition_variable changed, room;
    std::size_t next = 0, done = 0, failed = 0, written = 0;
    std::vector<std::size_t> failures;  // not yet shown

    auto work = [&]() {
        for (;;) {
            std::size_t index;
            {
                std::unique_lock<std::mutex> lock(mutex);
                room.wait(lock, [&] { return next == total || next < written + ahead; });
                if (next == total) return;
                index = next++;
            }
            RecordResult record = lineRecord(inputs[index], stems[index], job, geometries[index]);
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (!record.ok) ++failed, failures.push_back(index);
                records[index] = std::move(record);
                finished[index] = 1;
                ++done;
            }
            changed.notify_one();
        }
    };
    std::vector<std::thread> workers;
    try {
        for (std::size_t w = 0; w < count; ++w) workers.emplace_back(work);
    } catch (const std::system_error &) {
        // Out of threads: the ones started do the work.
        if (workers.empty()) throw;
    }

    Progress progress;
    progress.out = progressStream;
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            // Written without the lock: a terminal that blocks (a paused
            // scroll) or a slow disk must not hold up the workers. The
            // records before `ready` are no worker's any more.
            std::vector<std::size_t> fresh;
            fresh.swap(failures);
            const std::size_t seen = done, failedSoFar = failed;
            std::size_t ready = written;
            while (ready < total && finished[ready]) ++ready;
            lock.unlock();
            for (std::size_t k = written; k < ready; ++k) addLineRecord(lineFiles, records[k]);
            if (progress.out) {
                for (std::size_t index : fresh) showFailure(progress, records[index]);
                showProgress(progress, seen, total, failedSoFar);
            }
            lock.lock();
            written = ready;
            room.notify_all();
            if (written == total) break;
            // Redrawn at least every half second, for the elapsed time.
            changed.wait_for(lock, std::chrono::milliseconds(500), [&] { return done != seen; });
        }
    }
    if (progress.out) showText(progress, "");
    for (std::thread &worker : workers) worker.join();

    if (failed == total && std::filesystem::is_regular_file(joinPath(job.outputDir, "summary.csv"))) {
        outcome.summariesKept = true;
        return outcome;
    }
    if (!flushTemporary(lineFiles.store.file))
        throw std::runtime_error("Cannot write " + joinPath(job.outputDir, "report.html"));
    addSpreadComposites(records, stems, job.outputDir, lineFiles.store);
    std::vector<LineInversion> inversions;
    if (job.invert) inversions = invertLine(records, stems, lineFiles.store, job.threads);
    std::vector<std::string> names = stems;
    for (const RecordResult &record : records)
        if (!record.spread.empty()) names.push_back(record.spread);
    writeInversionProfiles(inversions, names, job.outputDir);
    LineRun run = lineRunNow();
    run.limits = "default";
    if (job.limits)
        run.limits = formatShortest(job.limits->fmin) + " " + formatShortest(job.limits->fmax) + " " +
                     formatShortest(job.limits->vmin) + " " + formatShortest(job.limits->vmax);
    // The options are the same for every record; a record that failed
    // before its geometry was applied says nothing about them.
    for (const std::string &geometry : geometries)
        if (run.geometry.empty()) run.geometry = geometry;
    finishLineFiles(lineFiles, records, "Line QC of " + job.outputDir, run,
                    job.invert ? &inversions : nullptr);
    return outcome;
}

}  // namespace sorvane
