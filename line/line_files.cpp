// A line's summary files on disk: written while the run goes, so that its
// memory does not grow with the length of the line, and renamed together
// at its end, so that a reader finds the files of one run. Only the summary
// rows (a few hundred bytes a record) wait in memory for the end, since
// their last fields are known only then; the curve points wait in a scratch
// file for the chart and the composites.
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "line/line.h"

namespace sorvane {

namespace {

// The bytes of the store at offset, or false.
bool readAt(const TemporaryFile &file, void *data, std::size_t size, std::uint64_t offset) {
    char *to = static_cast<char *>(data);
    for (std::size_t done = 0; done < size;) {
        const ssize_t got = pread(file.fd, to + done, size - done, static_cast<off_t>(offset + done));
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

void openScratch(TemporaryFile &file, const std::string &dir, const std::string &name) {
    if (!openTemporary(dir, name, file)) throw std::runtime_error("Cannot create " + dir + name);
    unnameTemporary(file);
}

}  // namespace

std::vector<CurvePoint> storedCurve(const CurveStore &store, std::size_t index) {
    std::vector<CurvePoint> points(store.points[index]);
    if (!points.empty() &&
        !readAt(store.file, points.data(), points.size() * sizeof(CurvePoint), store.offset[index]))
        throw std::runtime_error("Cannot read the curves kept for the report");
    return points;
}

void openLineFiles(LineFiles &files, const std::string &dir,
                   const std::vector<std::string> &recordFiles) {
    files.dir = dir;
    files.shownNames = shownNames(recordFiles);
    const std::string folder = joinPath(dir, "");
    if (!openTemporary(folder, "curves.csv", files.curves))
        throw std::runtime_error("Cannot create " + folder + "curves.csv");
    openScratch(files.rows, folder, "report.html");
    openScratch(files.store.file, folder, "report.html");
    const std::string header = std::string(curvesCsvHeader) + "\n";
    appendTemporary(files.curves, header);
    files.curvesDigest = fileDigest(header);
}

void addLineRecord(LineFiles &files, RecordResult &record) {
    const std::size_t index = files.summaryStarts.size();
    files.summaryStarts.push_back(summaryRowStart(record));
    const std::string rows = curveRows(record);
    appendTemporary(files.curves, rows);
    files.curvesDigest = fileDigest(rows, files.curvesDigest);
    RecordResult shown = record;
    shown.file = files.shownNames[index];
    appendTemporary(files.rows, reportRow(shown, index));

    CurveStore &store = files.store;
    const std::uint64_t offset = store.offset.empty()
                                     ? 0
                                     : store.offset.back() + store.points.back() * sizeof(CurvePoint);
    store.offset.push_back(offset);
    store.points.push_back(record.curve.size());
    appendTemporary(store.file, std::string(reinterpret_cast<const char *>(record.curve.data()),
                                            record.curve.size() * sizeof(CurvePoint)));
    record.curve.clear();
    record.curve.shrink_to_fit();
}

void finishLineFiles(LineFiles &files, const std::vector<RecordResult> &records,
                     const std::string &title, LineRun run,
                     const std::vector<LineInversion> *inversions) {
    const std::string folder = joinPath(files.dir, "");
    auto fail = [&](const char *name) { throw std::runtime_error("Cannot write " + folder + name); };

    TemporaryFile summary, report, runFile, inversionsFile;
    for (TemporaryFile *file : {&summary, &report, &runFile, &inversionsFile}) {
        if (file == &inversionsFile && !inversions) continue;
        const char *name = file == &summary          ? "summary.csv"
                           : file == &report         ? "report.html"
                           : file == &inversionsFile ? "inversions.csv"
                                                     : "run.csv";
        if (!openTemporary(folder, name, *file))
            throw std::runtime_error("Cannot create " + folder + name);
    }
    // A merge of inverted lines keeps their Vs30 columns.
    bool vs30 = inversions != nullptr;
    for (const RecordResult &record : records) vs30 = vs30 || record.vs30Columns;
    std::string text = std::string(summaryCsvHeader) +
                       (vs30 ? std::string(",") + summaryVs30Columns : "") + "\n";
    for (std::size_t i = 0; i < records.size(); ++i)
        text += files.summaryStarts[i] + summaryRowEnd(records[i], vs30);
    run.summaryDigest = digestText(fileDigest(text));
    appendTemporary(summary, text);
    if (!finishTemporary(summary)) fail("summary.csv");
    if (!finishTemporary(files.curves)) fail("curves.csv");
    run.curvesDigest = digestText(files.curvesDigest);
    run.inversionsDigest.clear();
    if (inversions) {
        const std::string table = inversionsCsv(*inversions);
        run.inversionsDigest = digestText(fileDigest(table));
        appendTemporary(inversionsFile, table);
        if (!finishTemporary(inversionsFile)) fail("inversions.csv");
    }
    if (!flushTemporary(files.store.file) || !flushTemporary(files.rows)) fail("report.html");

    std::vector<RecordResult> shown = records;
    for (std::size_t i = 0; i < shown.size(); ++i) shown[i].file = files.shownNames[i];
    appendTemporary(report, reportTop(shown, title, run, reportChart(shown, files.store)));
    char buffer[65536];
    for (std::uint64_t offset = 0;;) {
        const ssize_t got = pread(files.rows.fd, buffer, sizeof buffer, static_cast<off_t>(offset));
        if (got < 0) fail("report.html");
        if (got <= 0) break;
        appendTemporary(report, std::string(buffer, static_cast<std::size_t>(got)));
        offset += static_cast<std::uint64_t>(got);
    }
    appendTemporary(report, reportBottom(shown, inversions));
    if (!finishTemporary(report)) fail("report.html");

    appendTemporary(runFile, runCsv(run));
    if (!finishTemporary(runFile)) fail("run.csv");
    std::vector<TemporaryTarget> order = {{&summary, folder + "summary.csv"},
                                          {&files.curves, folder + "curves.csv"}};
    if (inversions) order.push_back({&inversionsFile, folder + "inversions.csv"});
    order.push_back({&report, folder + "report.html"});
    order.push_back({&runFile, folder + "run.csv"});
    // An output folder that holds records keeps them: none of the files is
    // renamed over one.
    for (const TemporaryTarget &target : order)
        if (isSeg2File(target.path))
            throw std::runtime_error(target.path + " is a SEG-2 record: not replaced");
    const std::size_t renamed = renameTemporaries(order);
    if (renamed < order.size()) throw std::runtime_error("Cannot write " + order[renamed].path);
    // The inversions of an earlier run would pass for this one's in a merge
    // (its run.csv names no digest of them, which a merge also checks).
    if (!inversions) removeLeftFile(folder + "inversions.csv", inversionsCsvHeader);
}

void removeLeftFile(const std::string &path, const std::string &header) {
    std::string text;
    std::error_code ignored;  // a file that cannot go stays
    if (readRegularFile(path, 1 << 20, text) == ReadFault::NoFault &&
        text.compare(0, header.size(), header) == 0)
        std::filesystem::remove(path, ignored);
}

}  // namespace sorvane
