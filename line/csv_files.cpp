// The CSV files of a line, written and read back: summary.csv (one row per
// input), curves.csv (every curve point) and run.csv (what the run was made
// with). RFC 4180 quoting, since paths and messages may hold commas; numbers
// in the shortest form that reads back as the same double. The reader
// accepts exactly what the writers write, so that a merge never guesses.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <stdexcept>
#include <utility>

#include "base/base.h"
#include "line/line.h"
#include "version.h"

namespace sorvane {

// Turns records, runs and inversions into CSV text and reads such text back; the functions work on
// strings and leave opening files to their callers. Text read goes through csvRows, which splits
// it into cells, then tableOf, which matches the header and gives every row the header's width,
// and where cells need converting a RowReader, which puts file and row into each error.
// readSummaries joins two tables: it builds the records from the summary and then deals the curve
// points out in order, so curves.csv must list its records in the order of summary.csv. splitText
// serves both the header comparison and the lists of flags.
std::vector<std::string> splitText(const std::string &text, char separator) {
    std::vector<std::string> parts;
    // Empty text has no parts rather than one empty part, so an empty flag cell means no flags. An
    // empty part elsewhere is kept: "a," gives "a" and "".
    if (text.empty()) return parts;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find(separator, start)) != std::string::npos; start = end + 1)
        parts.push_back(text.substr(start, end - start));
    parts.push_back(text.substr(start));
    return parts;
}

namespace {

// The rows of one file with its header checked; errors name the file. A
// header may lack the last `optional` fields of the current one (a file of
// an older run); the rows then have as few, and `fields` says how many.
std::vector<std::vector<std::string>> tableOf(const std::string &text, const std::string &name,
                                              const char *header, std::size_t &fields,
                                              std::size_t optional = 0) {
    std::vector<std::vector<std::string>> rows;
    try {
        rows = csvRows(text);
    } catch (const std::runtime_error &e) {
        // csvRows knows only the row, so the file's name is put in front here: "a/summary.csv row
        // 3: a quoted field does not end".
        throw std::runtime_error(name + " " + e.what());
    }
    std::vector<std::string> expected = splitText(header, ',');
    bool known = !rows.empty() && rows.front() == expected;
    // Each pass drops one more column from the end and compares again, so a header that lacks a
    // column in the middle is never accepted.
    for (std::size_t left = 0; !known && left < optional; ++left) {
        expected.pop_back();
        known = !rows.empty() && rows.front() == expected;
    }
    // An empty file has no rows and ends here too.
    if (!known) throw std::runtime_error(name + " does not start with the header of a line run's file");
    fields = expected.size();
    // Row 0 is the header, which messages call row 1. They count CSV rows, not lines of text, so a
    // line break inside a quoted field does not raise the number. A blank line is a row of one
    // empty field and is refused in a wider table.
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

    // Being noreturn lets a function such as verdict end in fail without returning a value.
    [[noreturn]] void fail(const std::string &problem) const {
        throw std::runtime_error(where + ": " + problem);
    }

    // "" for an empty field (a record that was not read).
    std::size_t count(const std::string &text) const {
        if (text.empty()) return 0;
        // Only digits pass, because strtoull by itself would take leading spaces and a sign.
        // Eighteen digits stay below 10^18, which an unsigned long long holds, so the conversion
        // cannot overflow.
        if (text.find_first_not_of("0123456789") != std::string::npos || text.size() > 18)
            fail("\"" + text + "\" is not a count");
        return static_cast<std::size_t>(std::strtoull(text.c_str(), nullptr, 10));
    }

    // NaN for an empty field (formatShortestFinite writes one for every non-finite value).
    double number(const std::string &text) const {
        if (text.empty()) return std::nan("");
        char *end = nullptr;
        const double value = std::strtod(text.c_str(), &end);
        // The whole cell must be used up, so "12x" fails. strtod skips leading white space by
        // itself, hence the separate test of the first character. It also reads "inf" and "nan",
        // so callers that need a finite value must test for it.
        if (end != text.c_str() + text.size() || std::isspace(static_cast<unsigned char>(text[0])))
            fail("\"" + text + "\" is not a number");
        return value;
    }

    // Sets the field of flags that the flag names in table; kind says which
    // list it belongs to.
    template <class Flags, std::size_t count>
    void setFlag(const std::string &flag, const FlagName<Flags> (&table)[count], Flags &flags,
                 const char *kind) const {
        // entry.bit is a pointer to a member, so this one loop serves the trace, shot and curve
        // flags, each with its own table.
        for (const FlagName<Flags> &entry : table)
            if (flag == entry.name) {
                flags.*entry.bit = true;
                return;
            }
        fail(std::string("unknown ") + kind + " flag \"" + flag + "\"");
    }

    // Items have the form channel:flag with channels counted from 1, so "3:x" sets flag x in
    // qc[2]. A channel with two flags takes two items, and channels not named keep a default
    // TraceQc.
    std::vector<TraceQc> traceFlags(const std::string &text, std::size_t traces) const {
        std::vector<TraceQc> qc(traces);
        for (const std::string &item : splitText(text, ';')) {
            const std::size_t colon = item.find(':');
            // An item without a colon gets channel 0, as does one with nothing before the colon,
            // so both fail the range test below. That test must come before qc[channel - 1] is
            // used.
            const std::size_t channel = colon == std::string::npos ? 0 : count(item.substr(0, colon));
            if (channel < 1 || channel > traces) fail("no channel \"" + item + "\"");
            setFlag(item.substr(colon + 1), traceFlagTable, qc[channel - 1], "trace");
        }
        return qc;
    }

    ShotQc shotFlags(const std::string &text) const {
        ShotQc shot;
        for (const std::string &flag : splitText(text, ';')) setFlag(flag, shotFlagTable, shot, "shot");
        return shot;
    }

    CurveFlags curveFlags(const std::string &text) const {
        CurveFlags f;
        for (const std::string &flag : splitText(text, ';')) setFlag(flag, curveFlagTable, f, "curve");
        return f;
    }

    // Compares with the very texts verdictName gives the writer, so reader and writer cannot drift
    // apart when a name changes.
    Verdict verdict(const std::string &text) const {
        for (Verdict v : {Verdict::Good, Verdict::Check, Verdict::Bad})
            if (text == verdictName(v)) return v;
        fail("unknown verdict \"" + text + "\"");
    }
};

}  // namespace

// Quotes a text only where needed and doubles the quotes inside it: a "b", c becomes "a ""b"", c".
std::string csvField(const std::string &text) {
    const std::string cell = spreadsheetSafe(text);
    // A cell that spreadsheetSafe has made longer is quoted even if it holds no comma, quote or
    // line break. csvRows applies spreadsheetText to quoted fields alone, so without the quotes
    // the change would not be undone on reading.
    if (cell.size() == text.size() && text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : cell) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

// Writes the first 13 cells without a line end; summaryRowEnd must follow, and it starts with the
// comma that joins the two. With no traces the record counts as not read, and its traces, samples
// and interval stay empty instead of showing 0.
std::string summaryRowStart(const RecordResult &r) {
    const bool read = r.traces > 0;
    const CurveBand band = usableBand(r.curve);
    // An ok record whose curve has no usable point writes 0 points and leaves both frequency cells
    // empty.
    const bool some = r.ok && band.points > 0;
    std::string out = csvField(r.file) + ',' + (r.ok ? "ok" : "error") + ',' + csvField(r.message) + ',';
    out += (read ? std::to_string(r.traces) : "") + ',';
    out += (read ? std::to_string(r.samples) : "") + ',';
    out += (read ? formatShortestFinite(r.interval) : "") + ',';
    // A failed record is written as bad whatever verdict it carries.
    out += std::string(verdictName(r.ok ? r.verdict : Verdict::Bad)) + ',';
    out += csvField(r.ok ? traceFlagText(r.traceQc) : "") + ',';
    out += csvField(r.ok ? shotFlagText(r.shotQc) : "") + ',';
    out += (r.ok ? std::to_string(band.points) : "") + ',';
    out += (some ? formatShortestFinite(band.fmin) : "") + ',' +
           (some ? formatShortestFinite(band.fmax) : "") + ',';
    return out + csvField(r.ok ? r.reason : "");
}

// vs30 must be the same for all rows of a file and match its header, since tableOf refuses rows of
// another width. A value that is not finite leaves its cell empty but keeps its comma.
std::string summaryRowEnd(const RecordResult &r, bool vs30) {
    std::string out = ',' + csvField(r.spread) + ',' +
                      (r.spread.empty() ? "" : std::to_string(r.compositePoints));
    if (vs30)
        out += ',' + formatShortestFinite(r.vs30_mps) + ',' + formatShortestFinite(r.vs30P05) + ',' +
               formatShortestFinite(r.vs30P95) + ',' + csvField(r.siteClass);
    return out + "\n";
}

std::string summaryCsv(const std::vector<RecordResult> &records) {
    // One record with Vs30 columns is enough to give them to the whole file, so records with and
    // without them can share one table.
    const bool vs30 = std::any_of(records.begin(), records.end(),
                                  [](const RecordResult &r) { return r.vs30Columns; });
    std::string out = std::string(summaryCsvHeader) +
                      (vs30 ? std::string(",") + summaryVs30Columns : "") + "\n";
    for (const RecordResult &r : records) out += summaryRowStart(r) + summaryRowEnd(r, vs30);
    return out;
}

std::string curveRows(const RecordResult &r) {
    std::string out;
    // A failed record writes no points, and readSummaries relies on this when it skips such
    // records while dealing out the rows.
    if (!r.ok) return out;
    const std::string file = csvField(r.file);
    for (const CurvePoint &p : r.curve) {
        out += file + ',' + formatShortestFinite(p.frequency) + ',' + formatShortestFinite(p.velocity) +
               ',' + formatShortestFinite(p.velocityLow) + ',' + formatShortestFinite(p.velocityHigh) +
               ',' + formatShortestFinite(p.wavelength) + ',' + formatShortestFinite(p.coherence) + ',' +
               csvField(flagText(p.flags)) + "\n";
    }
    return out;
}

// The records must come in the order given to summaryCsv, because the reader has only the file
// name and the rising frequency to tell them apart.
std::string curvesCsv(const std::vector<RecordResult> &records) {
    std::string out = std::string(curvesCsvHeader) + "\n";
    for (const RecordResult &r : records) out += curveRows(r);
    return out;
}

// Each pass of the outer loop reads one field, with i at its first character. A row ends at LF,
// CRLF or the end of the text, so "a,b" and "a,b" with a line end both give one row, and empty
// text gives none.
std::vector<std::vector<std::string>> csvRows(const std::string &text) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    const std::size_t size = text.size();
    // A CR counts only when an LF follows; alone it is an ordinary character of the field.
    auto lineEnd = [&](std::size_t i) {
        return text[i] == '\n' || (text[i] == '\r' && i + 1 < size && text[i + 1] == '\n');
    };
    auto fail = [&](const char *problem) {
        // rows holds finished rows only, so the row being read is one more than its size.
        throw std::runtime_error("row " + std::to_string(rows.size() + 1) + ": " + problem);
    };
    std::size_t i = 0;
    while (i < size) {
        std::string field;
        if (text[i] == '"') {
            for (++i;; ++i) {
                if (i == size) fail("a quoted field does not end");
                if (text[i] == '"') {
                    // Of a doubled quote the first is skipped here and the second is added below,
                    // so "a""b" reads as a"b. A single quote closes the field.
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
            field = spreadsheetText(field);
        } else {
            for (; i < size && text[i] != ',' && !lineEnd(i); ++i) {
                // csvField quotes any text that holds a quote, so one in an unquoted field cannot
                // come from the writers.
                if (text[i] == '"') fail("a quote inside a field that is not quoted");
                field += text[i];
            }
        }
        row.push_back(std::move(field));
        if (i < size && text[i] == ',') {
            ++i;
            if (i == size) row.emplace_back();  // a last empty field
            // The row stays open for the field after the comma. If the comma was the last
            // character there is no next pass, and the row is stored below.
            if (i < size) continue;
        } else if (i < size) {
            i += text[i] == '\r' ? 2 : 1;
        }
        rows.push_back(std::move(row));
        // A vector that was moved from is valid but its content is unspecified, so it is cleared
        // before the next row.
        row.clear();
    }
    return rows;
}

std::vector<RecordResult> readSummaries(const std::string &summary, const std::string &curves,
                                        const std::string &dir) {
    const std::string summaryName = joinPath(dir, "summary.csv"),
                      curvesName = joinPath(dir, "curves.csv");
    std::size_t summaryFields = 0, curveFields = 0;
    // The widest header is expected, and tableOf takes columns off its end. The 7 that may be
    // missing are the four of Vs30, the two of the spread and the reason.
    const std::string header = std::string(summaryCsvHeader) + "," + summaryVs30Columns;
    const std::vector<std::vector<std::string>> summaryRows = tableOf(summary, summaryName,
                                                                      header.c_str(), summaryFields, 7);
    const std::vector<std::vector<std::string>> curveRows = tableOf(curves, curvesName, curvesCsvHeader,
                                                                    curveFields);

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
        // Tested before traceFlags, which makes one TraceQc for each trace: a huge count in the
        // cell would otherwise ask for as much memory.
        if (record.traces > maxSeg2Traces)
            row.fail("traces " + f[3] + " is more than a SEG-2 record holds (" +
                     std::to_string(maxSeg2Traces) + ")");
        record.samples = row.count(f[4]);
        // An empty interval becomes 0 here, not the NaN that number gives, since the writer leaves
        // it empty for a record that was not read.
        record.interval = f[5].empty() ? 0.0 : row.number(f[5]);
        record.verdict = row.verdict(f[6]);
        // A failed record keeps the defaults for all that follows. Cells 9 to 11, the points and
        // the frequency limits, are not read for any record: summaryRowStart works them out again
        // from the curve.
        if (record.ok) {
            record.traceQc = row.traceFlags(f[7], record.traces);
            record.shotQc = row.shotFlags(f[8]);
            if (summaryFields > 12) record.reason = f[12];
            if (summaryFields > 14 && !f[13].empty()) {
                record.spread = f[13];
                record.compositePoints = row.count(f[14]);
            }
            if (summaryFields > 15) {
                // Set even when the cells are empty, so that summaryCsv writes the columns again.
                record.vs30Columns = true;
                if (!f[15].empty()) {
                    record.vs30_mps = row.number(f[15]);
                    record.vs30P05 = row.number(f[16]);
                    record.vs30P95 = row.number(f[17]);
                    record.siteClass = f[18];
                }
            }
        }
        records.push_back(std::move(record));
    }

    // Each ok record's points follow in increasing frequency: the next
    // record's start where the file changes or the frequency does not rise
    // (the same record given twice has two runs of the same file).
    std::size_t next = 1;
    // next only moves forward, so both tables are passed through once. With two records of file a
    // and rows at 5, 10, 5, 10 Hz, the first record takes two rows and stops at the second 5,
    // where the next record starts.
    for (RecordResult &record : records) {
        if (!record.ok) continue;
        for (; next < curveRows.size() && curveRows[next][0] == record.file; ++next) {
            const std::vector<std::string> &f = curveRows[next];
            const RowReader row{curvesName + " row " + std::to_string(next + 1)};
            CurvePoint p;
            p.frequency = row.number(f[1]);
            // Leaves before next is raised, so the row stays for the following record. In this
            // form the test also stops at a NaN frequency, which is not greater than anything.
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
    // A row is left over when its file is not in the summary or when the two tables list their
    // records in different orders. The message names the first such row.
    if (next < curveRows.size())
        throw std::runtime_error(curvesName + " row " + std::to_string(next + 1) +
                                 " belongs to no record of " + summaryName);
    return records;
}

std::string runCsv(const LineRun &run) {
    std::string out = std::string(runCsvHeader) + "\nprogram," + csvField(run.program) + "\ndate," +
                      csvField(run.date) + "\nlimits," + csvField(run.limits) + "\ngeometry," +
                      csvField(run.geometry) + "\n";
    // The summary's digest decides for both rows. A digest that is not set has no row at all, and
    // readRunCsv then leaves its field at the default.
    if (!run.summaryDigest.empty())
        out += "summary_digest," + csvField(run.summaryDigest) + "\ncurves_digest," +
               csvField(run.curvesDigest) + "\n";
    if (!run.inversionsDigest.empty())
        out += "inversions_digest," + csvField(run.inversionsDigest) + "\n";
    return out;
}

// Passing an earlier result as digest continues it, so the bytes may come in pieces: the digest of
// "ab" is that of "b" started from that of "a".
std::uint64_t fileDigest(const std::string &bytes, std::uint64_t digest) {
    // The cast keeps bytes above 127 from being sign-extended where char is signed: 0xE9 would
    // otherwise flip all the higher bits as well. The product wraps modulo 2^64, as unsigned
    // arithmetic does.
    for (char c : bytes) digest = (digest ^ static_cast<unsigned char>(c)) * 0x100000001b3u;
    return digest;
}

std::string digestText(std::uint64_t digest) {
    // Sixteen hex digits and the terminating zero. Leading zeros are kept, so 255 gives
    // "00000000000000ff" and all digests have the same length.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(digest));
    return text;
}

LineRun readRunCsv(const std::string &text, const std::string &name) {
    std::size_t fields = 0;
    LineRun run;
    const std::vector<std::vector<std::string>> rows = tableOf(text, name, runCsvHeader, fields);
    for (std::size_t r = 1; r < rows.size(); ++r) {
        // Rows may come in any order. An unknown key is ignored, the last of a repeated key
        // counts, and a missing one leaves its field at the default.
        const std::string &key = rows[r][0], &value = rows[r][1];
        if (key == "program") run.program = value;
        if (key == "date") run.date = value;
        if (key == "limits") run.limits = value;
        if (key == "geometry") run.geometry = value;
        if (key == "summary_digest") run.summaryDigest = value;
        if (key == "curves_digest") run.curvesDigest = value;
        if (key == "inversions_digest") run.inversionsDigest = value;
    }
    return run;
}

std::string inversionsCsv(const std::vector<LineInversion> &inversions) {
    std::string out = std::string(inversionsCsvHeader) + "\n";
    for (const LineInversion &i : inversions) {
        // An inversion that failed leaves its result cells empty, so that no default is taken for
        // a measured 0. Its name and position are written all the same.
        const bool result = i.error.empty();
        const auto number = [&](double value) { return result ? formatShortestFinite(value) : ""; };
        out += csvField(i.name) + "," + formatShortestFinite(i.position_m) + "," + number(i.vs30Median) +
               "," + number(i.vs30P05) + "," + number(i.vs30P95) + "," + csvField(i.siteClass) + "," +
               number(i.investigationDepth_m) + "," +
               (result ? (i.vs30Extrapolated ? "yes" : "no") : "") + "," + csvField(i.unreliable) + "," +
               csvField(i.error) + "," + csvField(i.profileFile) + "\n";
    }
    return out;
}

std::vector<LineInversion> readInversionsCsv(const std::string &text, const std::string &name) {
    std::size_t fields = 0;
    const std::vector<std::vector<std::string>> rows = tableOf(text, name, inversionsCsvHeader, fields);
    std::vector<LineInversion> inversions;
    for (std::size_t r = 1; r < rows.size(); ++r) {
        const std::vector<std::string> &f = rows[r];
        const RowReader row{name + " row " + std::to_string(r + 1)};
        LineInversion i;
        i.name = f[0];
        if (i.name.empty()) row.fail("no name");
        // An empty position is accepted and becomes NaN, which is also what invertLine gives a
        // spread without receivers.
        i.position_m = row.number(f[1]);
        // The error is read ahead of the numbers because it decides whether there must be any.
        i.error = f[9];
        if (i.error.empty()) {
            i.vs30Median = row.number(f[2]);
            i.vs30P05 = row.number(f[3]);
            i.vs30P95 = row.number(f[4]);
            i.investigationDepth_m = row.number(f[6]);
            // An empty cell has become NaN and is refused here, as are infinite and negative
            // values; 0 passes.
            for (double value : {i.vs30Median, i.vs30P05, i.vs30P95, i.investigationDepth_m})
                if (!(std::isfinite(value) && value >= 0.0))
                    row.fail("a result without its Vs30 or depth");
            if (f[7] != "yes" && f[7] != "no")
                row.fail("extrapolated is \"" + f[7] + "\", not yes or no");
            i.vs30Extrapolated = f[7] == "yes";
        }
        i.siteClass = f[5];
        i.unreliable = f[8];
        i.profileFile = f[10];
        if (!i.profileFile.empty() && i.profileFile.front() == '/')
            row.fail("the profile \"" + i.profileFile + "\" is not a path inside the line's folders");
        inversions.push_back(std::move(i));
    }
    return inversions;
}

VsProfile readProfileCsv(const std::string &text, const std::string &name) {
    std::size_t fields = 0;
    const std::vector<std::vector<std::string>> rows = tableOf(text, name, profileCsvHeader, fields);
    VsProfile profile;
    for (std::size_t r = 1; r < rows.size(); ++r) {
        const RowReader row{name + " row " + std::to_string(r + 1)};
        double values[6];
        for (std::size_t k = 0; k < 6; ++k) {
            values[k] = row.number(rows[r][k]);
            // number lets an empty cell, "inf" and "nan" through, and none of these may enter a
            // profile.
            if (!std::isfinite(values[k])) row.fail("\"" + rows[r][k] + "\" is not a number");
        }
        // Equal depths are refused too, so each depth occurs once in the profile.
        if (!profile.depth_m.empty() && !(values[0] > profile.depth_m.back()))
            row.fail("the depths do not increase");
        profile.depth_m.push_back(values[0]);
        profile.p05.push_back(values[1]);
        profile.p16.push_back(values[2]);
        profile.p50.push_back(values[3]);
        profile.p84.push_back(values[4]);
        profile.p95.push_back(values[5]);
    }
    if (profile.depth_m.empty()) throw std::runtime_error(name + " holds no depth");
    return profile;
}

// Fills in the program and the date only; the limits, geometry and digests are left to the caller.
LineRun lineRunNow() {
    LineRun run;
    run.program = programVersion;
    std::time_t now = std::time(nullptr);
    // SOURCE_DATE_EPOCH, in seconds since 1970, takes the place of the clock so that a repeated
    // run can write the same date. With 0 the date is 1970-01-01T00:00:00Z.
    if (const char *epoch = std::getenv("SOURCE_DATE_EPOCH")) {
        char *end = nullptr;
        const long long seconds = std::strtoll(epoch, &end, 10);
        // The variable counts only if it is not empty and is a number to its last character;
        // otherwise the clock's time stays.
        if (*epoch && !*end) now = static_cast<std::time_t>(seconds);
    }
    std::tm utc{};
    char text[32] = "";
    // If the time has no calendar date that fits, text is still empty and so is the date.
    if (gmtime_r(&now, &utc)) std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    run.date = text;
    return run;
}

}  // namespace sorvane
