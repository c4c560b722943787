// One report from several line runs: each folder's summary.csv and
// curves.csv read back into records, merged in the order given, with the
// links to their figures, curves and images rewritten to lead from the new
// folder to the old ones. This is how a line split over several machines
// comes back together.
#include <sys/stat.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "line/line.h"

namespace sorvane {

namespace {

std::string readText(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    if (in) text << in.rdbuf();
    if (!in || in.bad()) throw std::runtime_error("Cannot read " + path);
    return text.str();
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

std::vector<std::string> split(const std::string &text, char separator) {
    std::vector<std::string> parts;
    if (text.empty()) return parts;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find(separator, start)) != std::string::npos; start = end + 1)
        parts.push_back(text.substr(start, end - start));
    parts.push_back(text.substr(start));
    return parts;
}

// The rows of one file with its header checked; errors name the file.
std::vector<std::vector<std::string>> tableOf(const std::string &text, const std::string &name,
                                              const char *header, std::size_t fields) {
    std::vector<std::vector<std::string>> rows;
    try {
        rows = csvRows(text);
    } catch (const std::runtime_error &e) {
        throw std::runtime_error(name + " " + e.what());
    }
    if (rows.empty() || rows.front() != split(header, ','))
        throw std::runtime_error(name + " does not start with the header of a line run's file");
    for (std::size_t r = 1; r < rows.size(); ++r)
        if (rows[r].size() != fields)
            throw std::runtime_error(name + " row " + std::to_string(r + 1) + ": " +
                                     std::to_string(rows[r].size()) + " fields, not " +
                                     std::to_string(fields));
    return rows;
}

// Reads the fields of one row; every failure names the file and the row.
struct RowReader {
    std::string where;  // "a/summary.csv row 3"

    [[noreturn]] void fail(const std::string &problem) const {
        throw std::runtime_error(where + ": " + problem);
    }

    // "" for an empty field (a record that was not read).
    std::size_t count(const std::string &text) const {
        if (text.empty()) return 0;
        if (text.find_first_not_of("0123456789") != std::string::npos || text.size() > 18)
            fail("\"" + text + "\" is not a count");
        return static_cast<std::size_t>(std::strtoull(text.c_str(), nullptr, 10));
    }

    // NaN for an empty field (formatShortestFinite writes one for every non-finite value).
    double number(const std::string &text) const {
        if (text.empty()) return std::nan("");
        char *end = nullptr;
        const double value = std::strtod(text.c_str(), &end);
        if (end != text.c_str() + text.size() || std::isspace(static_cast<unsigned char>(text[0])))
            fail("\"" + text + "\" is not a number");
        return value;
    }

    // Sets the field the flag names; kind says which list it belongs to.
    void setFlag(const std::string &flag, std::initializer_list<std::pair<const char *, bool *>> fields,
                 const char *kind) const {
        for (const auto &field : fields)
            if (flag == field.first) {
                *field.second = true;
                return;
            }
        fail(std::string("unknown ") + kind + " flag \"" + flag + "\"");
    }

    std::vector<TraceQc> traceFlags(const std::string &text, std::size_t traces) const {
        std::vector<TraceQc> qc(traces);
        for (const std::string &item : split(text, ';')) {
            const std::size_t colon = item.find(':');
            const std::size_t channel = colon == std::string::npos ? 0 : count(item.substr(0, colon));
            if (channel < 1 || channel > traces) fail("no channel \"" + item + "\"");
            TraceQc &t = qc[channel - 1];
            setFlag(item.substr(colon + 1),
                    {{"dead", &t.dead},
                     {"clipped", &t.clipped},
                     {"spiky", &t.spiky},
                     {"noisy", &t.noisy},
                     {"reversed", &t.reversed}},
                    "trace");
        }
        return qc;
    }

    ShotQc shotFlags(const std::string &text) const {
        ShotQc shot;
        for (const std::string &flag : split(text, ';'))
            setFlag(flag,
                    {{"geometry", &shot.geometry},
                     {"few_traces", &shot.fewTraces},
                     {"weak_curve", &shot.weakCurve}},
                    "shot");
        return shot;
    }

    CurveFlags curveFlags(const std::string &text) const {
        CurveFlags f;
        for (const std::string &flag : split(text, ';'))
            setFlag(flag,
                    {{"aliased", &f.aliased},
                     {"near_field", &f.nearField},
                     {"long_wavelength", &f.longWavelength},
                     {"low_coherence", &f.lowCoherence},
                     {"edge", &f.edge}},
                    "curve");
        return f;
    }

    Verdict verdict(const std::string &text) const {
        for (Verdict v : {Verdict::Good, Verdict::Check, Verdict::Bad})
            if (text == verdictName(v)) return v;
        fail("unknown verdict \"" + text + "\"");
    }
};

}  // namespace

std::vector<std::vector<std::string>> csvRows(const std::string &text) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    const std::size_t size = text.size();
    auto lineEnd = [&](std::size_t i) {
        return text[i] == '\n' || (text[i] == '\r' && i + 1 < size && text[i + 1] == '\n');
    };
    auto fail = [&](const char *problem) {
        throw std::runtime_error("row " + std::to_string(rows.size() + 1) + ": " + problem);
    };
    std::size_t i = 0;
    while (i < size) {
        std::string field;
        if (text[i] == '"') {
            for (++i;; ++i) {
                if (i == size) fail("a quoted field does not end");
                if (text[i] == '"') {
                    if (i + 1 < size && text[i + 1] == '"') {
                        ++i;
                    } else {
                        ++i;
                        break;
                    }
                }
                field += text[i];
            }
            if (i < size && text[i] != ',' && !lineEnd(i)) fail("text after a closing quote");
        } else {
            for (; i < size && text[i] != ',' && !lineEnd(i); ++i) {
                if (text[i] == '"') fail("a quote inside a field that is not quoted");
                field += text[i];
            }
        }
        row.push_back(std::move(field));
        if (i < size && text[i] == ',') {
            ++i;
            if (i == size) row.emplace_back();  // a last empty field
            if (i < size) continue;
        } else if (i < size) {
            i += text[i] == '\r' ? 2 : 1;
        }
        rows.push_back(std::move(row));
        row.clear();
    }
    return rows;
}

std::vector<RecordResult> readSummaries(const std::string &summary, const std::string &curves,
                                        const std::string &dir) {
    const std::string summaryName = joinPath(dir, "summary.csv"),
                      curvesName = joinPath(dir, "curves.csv");
    const std::vector<std::vector<std::string>> summaryRows = tableOf(summary, summaryName,
                                                                      summaryCsvHeader, 12);
    const std::vector<std::vector<std::string>> curveRows = tableOf(curves, curvesName, curvesCsvHeader,
                                                                    8);

    std::vector<RecordResult> records;
    for (std::size_t r = 1; r < summaryRows.size(); ++r) {
        const std::vector<std::string> &f = summaryRows[r];
        const RowReader row{summaryName + " row " + std::to_string(r + 1)};
        RecordResult record;
        record.file = f[0];
        if (f[1] != "ok" && f[1] != "error") row.fail("unknown status \"" + f[1] + "\"");
        record.ok = f[1] == "ok";
        record.message = f[2];
        record.traces = row.count(f[3]);
        record.samples = row.count(f[4]);
        record.interval = f[5].empty() ? 0.0 : row.number(f[5]);
        record.verdict = row.verdict(f[6]);
        if (record.ok) {
            record.traceQc = row.traceFlags(f[7], record.traces);
            record.shotQc = row.shotFlags(f[8]);
        }
        records.push_back(std::move(record));
    }

    // Each ok record's points follow in increasing frequency: the next
    // record's start where the file changes or the frequency does not rise
    // (the same record given twice has two runs of the same file).
    std::size_t next = 1;
    for (RecordResult &record : records) {
        if (!record.ok) continue;
        for (; next < curveRows.size() && curveRows[next][0] == record.file; ++next) {
            const std::vector<std::string> &f = curveRows[next];
            const RowReader row{curvesName + " row " + std::to_string(next + 1)};
            CurvePoint p;
            p.frequency = row.number(f[1]);
            if (!record.curve.empty() && !(p.frequency > record.curve.back().frequency)) break;
            p.velocity = row.number(f[2]);
            p.velocityLow = row.number(f[3]);
            p.velocityHigh = row.number(f[4]);
            p.wavelength = row.number(f[5]);
            p.coherence = row.number(f[6]);
            p.flags = row.curveFlags(f[7]);
            record.curve.push_back(p);
        }
    }
    if (next < curveRows.size())
        throw std::runtime_error(curvesName + " row " + std::to_string(next + 1) +
                                 " belongs to no record of " + summaryName);
    return records;
}

std::string relativePath(const std::string &from, const std::string &to) {
    const std::vector<std::string> a = split(from.substr(1), '/'), b = split(to.substr(1), '/');
    std::size_t common = 0;
    while (common < a.size() && common < b.size() && a[common] == b[common]) ++common;
    std::string path;
    for (std::size_t i = common; i < a.size(); ++i) path += path.empty() ? ".." : "/..";
    for (std::size_t i = common; i < b.size(); ++i) path += (path.empty() ? "" : "/") + b[i];
    return path.empty() ? "." : path;
}

std::vector<RecordResult> mergeLines(const std::string &outputDir,
                                     const std::vector<std::string> &dirs) {
    struct Source {
        std::string dir;
        std::vector<RecordResult> records;
    };
    std::vector<Source> sources;
    for (const std::string &dir : dirs) {
        const std::string summary = readText(joinPath(dir, "summary.csv"));
        const std::string curves = readText(joinPath(dir, "curves.csv"));
        sources.push_back({dir, readSummaries(summary, curves, dir)});
    }

    createOutputFolder(outputDir);
    const std::string home = canonicalPath(outputDir);
    std::vector<RecordResult> merged;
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
    }
    writeLineFiles(merged, outputDir, "Line QC of " + outputDir);
    return merged;
}

}  // namespace sorvane
