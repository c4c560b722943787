// A whole survey line: the result a line run keeps for every record, the
// files that describe a line (summary.csv, curves.csv, run.csv,
// report.html), the run over a whole line and the merge of several runs'
// folders. The checks themselves are in qc/. The encoders touch no file
// (they return whole files, or a record's part of one, in memory); the run,
// the merge and LineFiles do. Nothing here needs a display.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "base/base.h"
#include "composite/composite.h"
#include "inversion/inversion.h"
#include "qc/qc.h"
#include "seg2/seg2.h"

namespace sorvane {

// What a line run keeps of one input.
struct RecordResult {
    std::string file;  // as given, or as found in a folder
    bool ok = false;   // false: message says why
    std::string message;
    std::size_t traces = 0;        // 0 when the record could not be read
    std::size_t samples = 0;       // of the first trace
    double interval = 0.0;         // seconds
    std::vector<TraceQc> traceQc;  // one per trace, file order
    ShotQc shotQc;
    Verdict verdict = Verdict::Bad;
    std::string reason;  // verdictReason, or "" for a failed record
    std::vector<CurvePoint> curve;
    // Names of the record's files beside the summaries; "" when not written.
    std::string figureFile;  // PNG
    std::string curveFile;   // CSV
    std::string imageFile;   // PPM
    // What the composite of its spread takes from an ok record.
    std::vector<Vec3> receivers;  // after the geometry options, file order
    ArrayLimits array;
    AnalysisParams limits;
    std::string geometry;  // where the offsets came from
    // The spread it shares with other records ("" when none does), and the
    // points of that spread's composite curve.
    std::string spread;
    std::size_t compositePoints = 0;
    // With --invert: the Vs30 of its spread's composite, or of the record
    // alone when it has no spread; NaN when it was not inverted.
    bool vs30Columns = false;  // the run inverted: summary.csv has the Vs30 columns
    double vs30_mps = std::numeric_limits<double>::quiet_NaN();
    double vs30P05 = std::numeric_limits<double>::quiet_NaN();
    double vs30P95 = std::numeric_limits<double>::quiet_NaN();
    std::string siteClass;  // ASCE 7-22
};

// One inversion of a line run with --invert: a spread's composite, or a
// good record that shares its spread with no other.
struct LineInversion {
    std::string name;       // the spread's name, or the record's output name
    double position_m = 0;  // midpoint of its receivers along x
    std::string error;      // why it could not be inverted; "" when it was
    VsProfile profile;
    double vs30Median = 0.0, vs30P05 = 0.0, vs30P95 = 0.0;  // m/s
    std::string siteClass;                                  // ASCE 7-22
    double investigationDepth_m = 0.0;
    bool vs30Extrapolated = false;
    std::string unreliable;    // why the result is unreliable; "" when it is not
    std::string profileTable;  // its profile.csv, as --invert writes it
    // Where that profile.csv lies, relative to the line's folder: its own
    // <name>.profile.csv, or in a merge the run's that made it; "" for none.
    std::string profileFile;
};

// What one line run is given.
struct LineJob {
    std::vector<std::string> inputs;       // SEG-2 files and folders, as given
    std::string outputDir;                 // created when missing
    std::optional<AnalysisParams> limits;  // none: each record's defaults
    GeometryOptions geometry;              // the same for every record
    int threads = 1;                       // records processed at once
    bool invert = false;                   // invert each spread (invert.cpp)
};

// One record to process: a file as given or found in a folder, or a folder
// that could not be listed (error says why).
struct LineInput {
    std::string file;
    std::string error;
};

// What a line folder's records were made with: run.csv beside summary.csv
// and curves.csv, one "key,value" row each. A merge of runs that differ in
// limits or geometry says so in warnings.
struct LineRun {
    std::string program;   // "sorvane 1.01"
    std::string date;      // UTC, "2026-12-17T02:30:00Z"
    std::string limits;    // "default" or "fmin fmax vmin vmax"
    std::string geometry;  // where the offsets came from (applyGeometry)
    // FNV-1a (64 bits, 16 hex digits) of the summary.csv and curves.csv
    // written with it, so that a set of files from two runs is found out;
    // "" in a run.csv of an older version, and then not written.
    std::string summaryDigest;
    std::string curvesDigest;
    // The same of inversions.csv, in a run with --invert (or a merge of
    // such runs) only.
    std::string inversionsDigest;
    std::vector<std::string> warnings;  // one line each; not in run.csv
};

// The columns summary.csv gains at the end of each row in a run with
// --invert.
constexpr char summaryVs30Columns[] = "vs30_mps,vs30_p05,vs30_p95,site_class";

// The header lines of summary.csv, curves.csv and run.csv. A summary.csv
// written before the reason, spread and composite_points columns reads back
// with them empty.
constexpr char summaryCsvHeader[] =
    "file,status,message,traces,samples,interval_s,verdict,trace_flags,shot_flags,curve_points,"
    "curve_fmin_hz,curve_fmax_hz,reason,spread,composite_points";
constexpr char curvesCsvHeader[] =
    "file,frequency_hz,velocity_mps,velocity_low_mps,velocity_high_mps,wavelength_m,coherence,flags";
constexpr char runCsvHeader[] = "key,value";
// A line's inversions (run with --invert), one row each in run order, so
// that a merge of line runs can show them again: the fields of
// LineInversion, with x_m empty when unknown, extrapolated "yes" or "no",
// and profile its profile.csv relative to the folder ("" for none).
constexpr char inversionsCsvHeader[] =
    "name,x_m,vs30_mps,vs30_p05,vs30_p95,site_class,investigated_m,extrapolated,unreliable,error,"
    "profile";

// --- line files, whole in memory

// One row per record, in the order given, under summaryCsvHeader; with
// summaryVs30Columns after it when a record has vs30Columns set.
std::string summaryCsv(const std::vector<RecordResult> &records);

// Every curve point of every record, with a file column.
std::string curvesCsv(const std::vector<RecordResult> &records);

// program, date, limits and geometry, one row each under runCsvHeader.
std::string runCsv(const LineRun &run);

// The run of a run.csv text; throws a one-line error naming name for
// anything runCsv would not have written. Unknown keys are skipped.
LineRun readRunCsv(const std::string &text, const std::string &name);

// inversions.csv of these inversions (the profiles themselves not in it).
std::string inversionsCsv(const std::vector<LineInversion> &inversions);

// The inversions of an inversions.csv text, without their profiles, and a
// profile.csv text; both throw a one-line error naming name and the row for
// anything the writers would not have written.
std::vector<LineInversion> readInversionsCsv(const std::string &text, const std::string &name);
VsProfile readProfileCsv(const std::string &text, const std::string &name);

// "sorvane 1.01" and the date now in UTC, or SOURCE_DATE_EPOCH's when set
// (a reproducible build or test fixes it).
LineRun lineRunNow();

// One self-contained page: what the line was run with and its warnings, the
// line's table with a reason per verdict, a thumbnail and links to the
// figure and curve per record (linked, not embedded: they sit beside the
// page), the meaning of every flag, and one chart of the good records'
// curves. Records are named relative to the folder they share.
// With inversions, also a pseudo-2-D Vs section along the line and the
// Vs30 profile, as inline SVG.
std::string reportHtml(const std::vector<RecordResult> &records, const std::string &title,
                       const LineRun &run = {}, const std::vector<LineInversion> *inversions = nullptr);

// --- a line run and the merge of several

// What a line run ends with.
struct LineOutcome {
    std::vector<RecordResult> records;  // input order; curves are not kept
    // Every record failed and the folder held the summaries of an earlier
    // run: those were kept, the failed run's summaries not written.
    bool summariesKept = false;
};

// Every record of the inputs into job.outputDir: for each, the figure
// (<stem>.dispersion.png, with the curve), the curve (<stem>.curve.csv, as
// --curve writes it) and the image (<stem>.dispersion.ppm, as --ppm writes
// it), then for every receiver spread that more than one ok record shares
// its composite curve (<spread>.composite.csv, as --combine writes it, and
// <spread>.composite.png), then summary.csv, curves.csv, run.csv and
// report.html (see LineFiles). Records run on job.threads workers, one
// record in memory per worker and a few done ahead of the first one not yet
// written; a record that fails is an error row and the others go on. When
// every record fails and the folder holds a summary.csv, the earlier
// summaries are kept. Temporary files that an earlier run left in the
// folder are removed first. With progress (a terminal), a progress line is
// kept up to date there, and each failure is written above it as "<file>:
// <message>". Throws, before any record is processed, when the inputs hold
// no record or the folder cannot be created or written, and when a summary
// file cannot be written (the earlier ones then stay as they were).
LineOutcome runLine(const LineJob &job, std::ostream *progress);

// The records of the folders that line runs wrote (their summary.csv and
// curves.csv), in the order given, with the figure, curve and image links
// rewritten to lead from outputDir to those folders; writes outputDir's
// summary.csv, curves.csv, run.csv and report.html. Every folder is read
// before anything is written. Folders whose run.csv differ in limits or
// geometry (or lack one), and a record that appears twice, are warned of in
// the page and in warnings when given. A folder whose summary.csv or
// curves.csv is not the one its run.csv names (a run stopped while it
// renamed them) is refused.
// The files read are regular ones of at most maxLineFileBytes each.
constexpr std::uint64_t maxLineFileBytes = std::uint64_t{1} << 30;
std::vector<RecordResult> mergeLines(const std::string &outputDir, const std::vector<std::string> &dirs,
                                     std::vector<std::string> *warnings = nullptr);

// The inputs of a line: a folder gives its regular files that
// lineRecordName accepts, not recursively, sorted by name (byte
// order); anything else is a record path as given (a missing one fails
// when it is read). An input given twice is processed twice.
std::vector<LineInput> lineInputs(const std::vector<std::string> &inputs);

// True for a name ending in .sg2, .seg2 or .dat in any letter case.
bool lineRecordName(const std::string &name);

// The names of each record's files: its file name (the part after the last
// '/', its first 200 bytes when longer), and for a later record whose name
// an earlier one took (letter case ignored, for case-insensitive file
// systems) the name followed by "~2", "~3", ... whichever is free first.
// Depends only on the names in order, so that a merge finds the files again
// from summary.csv.
std::vector<std::string> outputStems(const std::vector<std::string> &files);

// Creates dir (and its parents) when missing and makes sure a file can be
// made in it; throws "Cannot create folder <dir>" or "Cannot write to
// folder <dir>".
void createOutputFolder(const std::string &dir);

// The hold of one run on its output folder: flock(2) on the folder itself,
// released when the descriptor closes, which the kernel does for a run that
// is killed, so no lock outlives its run.
struct OutputLock {
    int fd = -1;
    OutputLock() = default;
    OutputLock(const OutputLock &) = delete;
    OutputLock &operator=(const OutputLock &) = delete;
    ~OutputLock();
};

// Takes the folder's lock without waiting; throws "Another run is writing
// to <dir>" while another --line or --report holds it.
void lockOutputFolder(const std::string &dir, OutputLock &lock);

// Curve points kept in a scratch file while a line is written, read back
// one record at a time: the memory of a run stays flat in its length.
struct CurveStore {
    TemporaryFile file;                 // unnamed
    std::vector<std::uint64_t> offset;  // bytes, per record added
    std::vector<std::size_t> points;    // per record added
};

// Record index's points; throws "Cannot read <what>" if the scratch file
// fails.
std::vector<CurvePoint> storedCurve(const CurveStore &store, std::size_t index);

// A line's four files while they are written into dir. curves.csv and the
// rows of the report's table are written record by record as records are
// added (in input order); summary.csv, the rest of the page and run.csv
// when the line ends. All four are temporaries until finishLineFiles has
// written every one of them; then they are renamed, in the order
// summary.csv, curves.csv, report.html, run.csv, with the stop signals held
// back. run.csv, the last, carries the digests of the other two.
struct LineFiles {
    std::string dir;
    std::vector<std::string> shownNames;  // every record's name in the page
    TemporaryFile curves;                 // curves.csv
    std::uint64_t curvesDigest = 0;
    TemporaryFile rows;  // the rows of the report's table (unnamed)
    CurveStore store;
    std::vector<std::string> summaryStarts;  // summaryRowStart of each record added
};

// Starts the files of a line of records with these files; throws "Cannot
// create <dir>/curves.csv" (or report.html) when a temporary cannot be made.
void openLineFiles(LineFiles &files, const std::string &dir,
                   const std::vector<std::string> &recordFiles);

// Writes the next record's curve points and row; its curve moves to the
// store. A failed write is kept in the files and reported by
// finishLineFiles.
void addLineRecord(LineFiles &files, RecordResult &record);

// Writes summary.csv, the rest of report.html (under this title) and run.csv
// (run, with the digests), then renames the four; throws "Cannot write
// <path>" naming the first that could not be written, and then renames none.
// With inversions, inversions.csv too, renamed before the page; without, an
// inversions.csv an earlier run left is removed.
void finishLineFiles(LineFiles &files, const std::vector<RecordResult> &records,
                     const std::string &title, LineRun run,
                     const std::vector<LineInversion> *inversions = nullptr);

// Removes the file at path that an earlier run left, when it starts with
// header (one of this program's tables of at most 1 MiB); any other file of
// that name, or one that cannot go, stays.
void removeLeftFile(const std::string &path, const std::string &header);

// --- inversions (invert.cpp)

// The data an inversion fits: a shot's points with shotSigma, or a
// composite's with compositeSigma. Only points without a flag unless
// useFlagged; a composite's off_branch mark is no flag here (the point
// itself is the majority's branch).
InversionData shotInversionData(const ShotCurve &shot, bool useFlagged);
InversionData compositeInversionData(const CompositeCurve &composite, bool useFlagged);

// True when text starts like a table of --combine: a "#" comment line, then
// exactly compositeCsvHeader.
bool isCompositeTable(const std::string &text);

// A table written by --combine, read back; throws a one-line error naming
// name and the line for anything else.
CompositeCurve readCompositeTable(const std::string &text, const std::string &name);

// Throws "<name>: N points ..., the inversion needs at least
// minInversionPoints" when data is too short.
void requireInversionPoints(const InversionData &data, const std::string &name, bool useFlagged);

// With --invert: every spread's composite and every good record alone on
// its spread inverted in turn (each inversion on `threads` threads), the
// records given their Vs30; one entry per inversion, in the order of the
// spreads' first records.
std::vector<LineInversion> invertLine(std::vector<RecordResult> &records,
                                      const std::vector<std::string> &stems, const CurveStore &store,
                                      int threads);

// Writes each inversion's profile.csv into dir as <name>.profile.csv, and
// removes the profile.csv an earlier run left under any of names (this
// run's records and spreads) that has none now: one inverted before, but
// not this time, or not by a run without --invert.
void writeInversionProfiles(const std::vector<LineInversion> &inversions,
                            const std::vector<std::string> &names, const std::string &dir);

// The spreads of the ok records: records whose receivers stand at the same
// places (spreadGroups) share one, named after its first record's output
// name and its number of shots, "shot01.sg2_4shots". Each spread of two
// records or more gets its composite curve written into dir; its records
// get its name and its number of points. A spread of one record has none.
// The curves are read from the store.
void addSpreadComposites(std::vector<RecordResult> &records, const std::vector<std::string> &stems,
                         const std::string &dir, const CurveStore &store);

// --- internals, declared for the tests

// A record of a line as a shot of its spread's composite.
ShotCurve lineShot(const RecordResult &record, std::vector<CurvePoint> points);

// The parts of text between separators; none for "".
std::vector<std::string> splitText(const std::string &text, char separator);

// RFC 4180: quoted, quotes doubled, when it holds a comma, quote or newline;
// text a spreadsheet would take for a formula is quoted with a single quote
// in front (spreadsheetSafe).
std::string csvField(const std::string &text);

// The rows of an RFC 4180 text (LF or CRLF line ends, the last one
// optional), each a list of fields, quoted fields as csvField had them
// (spreadsheetText); throws for a quote that does not open or close a field.
std::vector<std::vector<std::string>> csvRows(const std::string &text);

// The records of a line run's summary.csv and curves.csv texts (dir names
// the folder in messages); figure, curve and image names are left empty.
// Throws a one-line error naming the file and row for anything the
// encoders would not have written.
std::vector<RecordResult> readSummaries(const std::string &summary, const std::string &curves,
                                        const std::string &dir);

// The CSV parts a line run writes record by record: a summary.csv row up to
// its reason, the row's end (spread and composite_points, known only when
// the line is done, and with vs30 the inversion's four columns), and a
// record's curves.csv rows.
std::string summaryRowStart(const RecordResult &record);
std::string summaryRowEnd(const RecordResult &record, bool vs30 = false);
std::string curveRows(const RecordResult &record);

// FNV-1a, 64 bits, of bytes following digest (start with fileDigestStart),
// and its text in run.csv.
constexpr std::uint64_t fileDigestStart = 0xcbf29ce484222325u;
std::uint64_t fileDigest(const std::string &bytes, std::uint64_t digest = fileDigestStart);
std::string digestText(std::uint64_t digest);

// The parts of report.html a line run writes apart: the page down to its
// table's first row (chart is curveChart's), one row (record named as the
// page shows it), and what follows the last row.
std::string reportTop(const std::vector<RecordResult> &records, const std::string &title,
                      const LineRun &run, const std::string &chart);
std::string reportRow(const RecordResult &record, std::size_t index);
std::string reportBottom(const std::vector<RecordResult> &records,
                         const std::vector<LineInversion> *inversions = nullptr);

// The chart of the good records' curves, read from the store (records
// named as the page shows them).
std::string reportChart(const std::vector<RecordResult> &records, const CurveStore &store);

// The part of each record's path after the folder all of them share: the
// line's own folder is where a reader knows the records from.
std::vector<std::string> shownNames(const std::vector<std::string> &files);

// The relative path from folder from to path to, both absolute and
// canonical: "../a/b"; "." when they are the same.
std::string relativePath(const std::string &from, const std::string &to);

}  // namespace sorvane
