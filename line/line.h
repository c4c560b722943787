// Line quality control: the per-trace and per-shot checks of one record, the
// result a line run keeps for every record, the files that describe a whole
// line (summary.csv, curves.csv, report.html), the run over a whole line and
// the merge of several runs' folders. The checks and the encoders touch no
// file (they return whole files in memory); the run and the merge do.
// Nothing here needs a display.
//
// The thresholds below are the whole rule book; README.md ("Line QC") gives
// the reason and the source of each.
#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "seg2/seg2.h"

namespace sorvane {

struct TraceQc {
    bool dead = false;      // no signal: empty, constant, or not finite
    bool clipped = false;   // a flat top at the trace's largest amplitude
    bool spiky = false;     // isolated samples far outside the robust spread
    bool noisy = false;     // much energy before the first arrival
    bool reversed = false;  // polarity opposite to its neighbours
};

struct ShotQc {
    bool geometry = false;   // receivers repeat or jump, or energy is not highest near the source
    bool fewTraces = false;  // fewer than minLiveTraces traces that are not dead
    bool weakCurve = false;  // unflagged curve points cover less than half the band
};

enum class Verdict { Good, Check, Bad };

// The unflagged points of a curve: how many, and their frequency range.
struct CurveBand {
    std::size_t points = 0;
    double fmin = 0.0;  // Hz; 0 when there are no points
    double fmax = 0.0;  // Hz
};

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
    std::vector<CurvePoint> curve;
    // Names of the record's files beside the summaries; "" when not written.
    std::string figureFile;  // PNG
    std::string curveFile;   // CSV
    std::string imageFile;   // PPM
};

// What one line run is given.
struct LineJob {
    std::vector<std::string> inputs;       // SEG-2 files and folders, as given
    std::string outputDir;                 // created when missing
    std::optional<AnalysisParams> limits;  // none: each record's defaults
    GeometryOptions geometry;              // the same for every record
    int threads = 1;                       // records processed at once
};

// One record to process: a file as given or found in a folder, or a folder
// that could not be listed (error says why).
struct LineInput {
    std::string file;
    std::string error;
};

// The header lines of summary.csv and curves.csv.
constexpr char summaryCsvHeader[] =
    "file,status,message,traces,samples,interval_s,verdict,trace_flags,shot_flags,curve_points,"
    "curve_fmin_hz,curve_fmax_hz";
constexpr char curvesCsvHeader[] =
    "file,frequency_hz,velocity_mps,velocity_low_mps,velocity_high_mps,wavelength_m,coherence,flags";

// --- QC thresholds (each with its reason in one line; README.md has more)

// dead: a peak-to-peak range below deadRange x the record's median one.
// No live geophone sits 120 dB below its spread's median channel.
constexpr double deadRange = 1e-6;

// clipped: a run of clipRun samples within clipBand x the largest amplitude
// of each other, above clipLevel x that amplitude, filling clipLobeShare of
// its lobe (the samples around it above half its level).
// Two equal samples happen by chance; three rarely do.
constexpr std::size_t clipRun = 3;
// Recorders that filter after the converter ripple on their rails.
constexpr double clipBand = 0.01;
// That ripple lifts the largest value up to 20 % above the rail.
constexpr double clipLevel = 0.7;
// A natural peak stays that flat for 14 % of its lobe, a noisy one for 40 %.
constexpr double clipLobeShare = 0.5;
// Not judged below clipQuanta steps: coarsely quantised peaks are flat anyway.
constexpr double clipQuanta = 100.0;

// spiky: further than spikeSpread robust spreads from the median of its
// spikeHalfWidth neighbours on each side, and spikeIsolation times further
// than any of them.
// Narrower than any wave the analysis looks at, wider than a spike.
constexpr std::size_t spikeHalfWidth = 5;
// A wave stands hundreds of spreads above the quiet part: distance alone
// cannot tell a spike.
constexpr double spikeSpread = 20.0;
// Isolation does: even a wave near the Nyquist frequency has neighbours as
// large as itself.
constexpr double spikeIsolation = 4.0;

// noisy: the variance before the arrival above noisyPower x the variance of
// as many samples after it.
// Fewer samples before the largest one give no noise estimate.
constexpr std::size_t noisyWindow = 10;
// Below a signal-to-noise power ratio of 2 no arrival stands out; pure noise
// scores about 1.
constexpr double noisyPower = 0.5;

// reversed: a polarity score below -reversedScore against the
// reversedNeighbours nearest live traces on each side.
// Two adjacent reversed channels still leave the majority to the others.
constexpr std::size_t reversedNeighbours = 3;
// Clean records score above -0.1, reversed inner channels below -0.5.
constexpr double reversedScore = 0.3;

// geometry: receivers closer than geometryRepeat x the median spacing repeat.
// Well below any real spacing, above the rounding of written positions.
constexpr double geometryRepeat = 0.01;
// A spacing off by more than this share from those on both sides of it: tape
// and GPS scatter stay below, a mistyped station goes far above.
constexpr double geometrySpacing = 0.25;

// few_traces: fewer live traces give too coarse a velocity resolution.
constexpr std::size_t minLiveTraces = 6;
// weak_curve: less than half the band is no curve to compare along a line.
constexpr double weakCurveShare = 0.5;
// verdict: bad when this share of the traces is dead or reversed; the
// stack has then lost a quarter of its channels.
constexpr double badTraceShare = 0.25;

// --- quality checks

// One entry per trace of the record; the analysis supplies the spectra and
// the dispersion image the polarity check aligns the traces with.
std::vector<TraceQc> traceQc(const Seg2Data &record, const Analysis &analysis);

// The shot checks; limits give the analysed band the curve should cover.
ShotQc shotQc(const Seg2Data &record, const std::vector<TraceQc> &traces,
              const std::vector<CurvePoint> &curve, const AnalysisParams &limits);

// bad: few_traces, weak_curve, or at least badTraceShare of the traces dead
// or reversed; check: any other flag; good: none. A record that failed is
// bad whatever its flags (the line run sets that).
Verdict verdictFor(const std::vector<TraceQc> &traces, const ShotQc &shot);

// True when none of the point's flags is set.
bool usablePoint(const CurvePoint &point);

// The unflagged points with a finite frequency.
CurveBand usableBand(const std::vector<CurvePoint> &curve);

// "good", "check", "bad".
const char *verdictName(Verdict verdict);

// "4:dead;7:clipped;7:spiky": channels from 1 in file order.
std::string traceFlagText(const std::vector<TraceQc> &traces);

// "geometry;few_traces;weak_curve", the flags that are set.
std::string shotFlagText(const ShotQc &shot);

// --- line files, whole in memory

// One row per record, in the order given, under the header
// file,status,message,traces,samples,interval_s,verdict,trace_flags,
// shot_flags,curve_points,curve_fmin_hz,curve_fmax_hz.
std::string summaryCsv(const std::vector<RecordResult> &records);

// Every curve point of every record, with a file column.
std::string curvesCsv(const std::vector<RecordResult> &records);

// One self-contained page: the line's table, a thumbnail and link per record
// (the figures are linked, not embedded: they sit beside the page), and one
// chart of the good records' curves.
std::string reportHtml(const std::vector<RecordResult> &records, const std::string &title);

// --- a line run and the merge of several

// Every record of the inputs into job.outputDir: for each, the figure
// (<stem>.dispersion.png, with the curve), the curve (<stem>.curve.csv, as
// --curve writes it) and the image (<stem>.dispersion.ppm, as --ppm writes
// it), then summary.csv, curves.csv and report.html. Records run on
// job.threads workers, one record in memory per worker; a record that
// fails is an error row and the others go on. Results in input order. With
// progress (a terminal), a progress line is kept up to date there, and each
// failure is written above it as "<file>: <message>". Throws, before any
// record is processed, when the inputs hold no record or the folder cannot
// be created or written, and when a summary file cannot be written.
std::vector<RecordResult> runLine(const LineJob &job, std::ostream *progress);

// The records of the folders that line runs wrote (their summary.csv and
// curves.csv), in the order given, with the figure, curve and image links
// rewritten to lead from outputDir to those folders; writes outputDir's
// summary.csv, curves.csv and report.html. Every folder is read before
// anything is written.
std::vector<RecordResult> mergeLines(const std::string &outputDir, const std::vector<std::string> &dirs);

// The inputs of a line: a folder gives its regular files whose names end in
// .sg2 or .dat in any letter case, not recursively, sorted by name (byte
// order); anything else is a record path as given (a missing one fails
// when it is read). An input given twice is processed twice.
std::vector<LineInput> lineInputs(const std::vector<std::string> &inputs);

// The names of each record's files: its file name (the part after the last
// '/'), and for a later record whose name an earlier one took (letter case
// ignored, for case-insensitive file systems) the name followed by "~2",
// "~3", ... whichever is free first. Depends only on the names in order, so
// that a merge finds the files again from summary.csv.
std::vector<std::string> outputStems(const std::vector<std::string> &files);

// Creates dir (and its parents) when missing and makes sure a file can be
// made in it; throws "Cannot create folder <dir>" or "Cannot write to
// folder <dir>".
void createOutputFolder(const std::string &dir);

// summary.csv, curves.csv and report.html (under this title) into dir.
void writeLineFiles(const std::vector<RecordResult> &records, const std::string &dir,
                    const std::string &title);

// --- internals, declared for the tests

// Index of the first arrival: the split of the samples from the start to
// just past the largest one into two parts of least Akaike information
// criterion; 0 when fewer than noisyWindow samples precede the largest one.
std::size_t arrivalIndex(const std::vector<double> &samples);

// Share of [fmin, fmax] covered by the unflagged points, each covering half
// the way to its neighbours.
double coveredShare(const std::vector<CurvePoint> &curve, double fmin, double fmax);

// RFC 4180: quoted, quotes doubled, when it holds a comma, quote or newline.
std::string csvField(const std::string &text);

// The rows of an RFC 4180 text (LF or CRLF line ends, the last one
// optional), each a list of fields; throws for a quote that does not open
// or close a field.
std::vector<std::vector<std::string>> csvRows(const std::string &text);

// The records of a line run's summary.csv and curves.csv texts (dir names
// the folder in messages); figure, curve and image names are left empty.
// Throws a one-line error naming the file and row for anything the
// encoders would not have written.
std::vector<RecordResult> readSummaries(const std::string &summary, const std::string &curves,
                                        const std::string &dir);

// The relative path from folder from to path to, both absolute and
// canonical: "../a/b"; "." when they are the same.
std::string relativePath(const std::string &from, const std::string &to);

}  // namespace sorvane
