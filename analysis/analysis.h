// Dispersion analysis: trace preprocessing into spectra, the phase-shift
// transform with its limits and grid, and the per-frequency column peaks.
//
// The order of every floating-point operation is part of the result: two
// builds must produce byte-identical images, so nothing here is reassociated.
#pragma once

#include <algorithm>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "seg2/seg2.h"

namespace sorvane {

struct PreparedData {
    std::vector<std::vector<std::complex<double>>> spectra;  // fftSize bins each
    std::vector<double> offsets;                             // metres, one per spectrum
    double decimatedInterval = 0.0;                          // seconds
    double frequencyStep = 0.0;                              // Hz between bins
    std::uint64_t fftSize = 0;
    std::uint64_t sampleCount = 0;  // samples per trace after decimation
    int decimation = 1;
};

struct AnalysisParams {
    double fmin = 5.0;     // Hz
    double fmax = 100.0;   // Hz
    double vmin = 50.0;    // m/s
    double vmax = 1500.0;  // m/s
};

struct GridSize {
    int frequencyCount = 110;
    int velocityCount = 130;
};

struct Dispersion {
    int frequencyCount = 0;
    int velocityCount = 0;
    double fmin = 0.0;
    double fmax = 0.0;
    double vmin = 0.0;
    double vmax = 0.0;
    // velocityCount rows of frequencyCount values; row 0 is vmin, column 0 fmin
    std::vector<double> amplitude;
};

// Everything one dispersion image is computed from, and the image: the
// limits, the grid (fixed by the trace count for the life of a record), the
// prepared spectra and the stack amplitudes. Every flow goes through
// analyse, applyLimits and recalculate.
struct Analysis {
    AnalysisParams limits;
    GridSize grid;
    PreparedData prepared;
    Dispersion dispersion;
};

// The geometry limits of a receiver line, from its source-receiver offsets.
struct ArrayLimits {
    double minSpacing = 0.0;  // m, smallest non-zero step of the offsets sorted ascending
    double meanOffset = 0.0;  // m
    double length = 0.0;      // m, largest minus smallest offset
};

// Where the array cannot resolve a point of the curve, or the peak may not
// be the fundamental mode; curveFlagTable gives the names and pickCurve the
// rules.
struct CurveFlags {
    bool aliased = false;
    bool nearField = false;
    bool longWavelength = false;
    bool lowCoherence = false;
    bool edge = false;
    bool higherMode = false;
    bool modeJump = false;
};

// One flag of a flag set: its name in files, the field that holds it and a
// one-line meaning for readers of a report or a legend.
template <class Flags>
struct FlagName {
    const char *name;
    bool Flags::*bit;
    const char *meaning;
};

// Every curve flag in the order its texts list them; a new flag is a field
// above and a row here.
inline constexpr FlagName<CurveFlags> curveFlagTable[] = {
    {"aliased", &CurveFlags::aliased,
     "an alias ghost of the array stacks nearly as high inside the window"},
    {"near_field", &CurveFlags::nearField, "wavelength above the mean source-receiver offset"},
    {"long_wavelength", &CurveFlags::longWavelength, "wavelength above the array length"},
    {"low_coherence", &CurveFlags::lowCoherence, "coherence below 3 x sqrt(pi / (4 N)) for N traces"},
    {"edge", &CurveFlags::edge, "the peak or a half-power bound at vmin or vmax"},
    {"higher_mode", &CurveFlags::higherMode,
     "the pick jumps to a faster branch: a higher mode may hold the peak"},
    {"mode_jump", &CurveFlags::modeJump, "a short excursion of the pick between two jumps"},
};

struct CurvePoint {
    double frequency = 0.0;     // Hz, a spectrum bin
    double velocity = 0.0;      // m/s, the stack maximum
    double velocityLow = 0.0;   // m/s, half-power bound below the peak
    double velocityHigh = 0.0;  // m/s, half-power bound above the peak
    double wavelength = 0.0;    // m, velocity / frequency
    double coherence = 0.0;     // stack amplitude at the peak, 0..1
    CurveFlags flags;
};

// The fundamental-mode dispersion curve of one record.
struct DispersionCurve {
    std::vector<CurvePoint> points;   // increasing frequency; at most one per bin
    ArrayLimits array;                // the offsets the curve was picked from
    double coherenceThreshold = 0.0;  // points below it are flagged lowCoherence
};

// --- the grid's rules

// The amplitude of row r (velocity), column c (frequency) of a grid
// frequencyCount columns wide.
constexpr std::size_t cellIndex(std::size_t frequencyCount, std::size_t r, std::size_t c) {
    return r * frequencyCount + c;
}

// Point i of count evenly spaced from low to high, low alone when count is 1;
// column c's frequency and row r's velocity.
inline double axisValue(double low, double high, int count, int i) {
    return low + ((high - low) * i) / std::max(count - 1, 1);
}
inline double columnFrequency(const Dispersion &dispersion, int c) {
    return axisValue(dispersion.fmin, dispersion.fmax, dispersion.frequencyCount, c);
}
inline double rowVelocity(const Dispersion &dispersion, int r) {
    return axisValue(dispersion.vmin, dispersion.vmax, dispersion.velocityCount, r);
}

// What a column's amplitudes are divided by to be shown: its peak, or 1 when
// the peak is not above 1e-12, so that an empty column stays empty.
constexpr double columnScale(double peak) {
    return peak > 1e-12 ? peak : 1.0;
}

// --- traces and grid

// Records of up to this many traces get the full 110 x 130 grid; the
// interactive mode calls it the fast field-QC mode.
constexpr std::size_t fullGridTraces = 24;

// The information report and the interactive mode need two traces (the batch
// images are computed from one); throws "At least two traces are required".
void requireTwoTraces(const Seg2Data &record);

// 110 x 130 up to fullGridTraces traces, 88 x 104 up to 48, 76 x 92 above.
GridSize gridSizeFor(std::size_t traceCount);

// --- limits

// fmin 5, fmax min(100, 0.45 / sampleInterval), vmin 50, vmax 1500.
AnalysisParams defaultParams(double sampleInterval);

// The first of the limits' rules that fails, in this order: all four above
// zero, fmin < fmax and vmin < vmax, fmax below nyquist (Hz). Strict
// comparisons; a NaN fails one of them.
enum class LimitsFault { NoFault, NotPositive, MinNotBelowMax, AboveNyquist };
LimitsFault limitsFault(const AnalysisParams &limits, double nyquist);

// No fault, with the Nyquist frequency 0.5 / sampleInterval.
bool validParams(const AnalysisParams &limits, double sampleInterval);

// The defaults, or the four limit texts (fmin fmax vmin vmax) converted as
// stod does ("stod" on failure), all four before the validity rule
// ("Invalid frequency or velocity limits").
AnalysisParams batchLimits(const Seg2Data &record, const std::vector<std::string> &limitTexts);

// The given limits, or the record's defaults when none are given, through
// the same validity rule.
AnalysisParams recordLimits(const Seg2Data &record, const std::optional<AnalysisParams> &given);

// --- threads

// The threads that preprocessing and the transform share their work among:
// SORVANE_THREADS when it holds a positive integer, else the processors this
// process may run on. Every result is the same whatever the count; a caller
// that runs records side by side passes 1 to the functions below instead.
int transformThreads();

// --- deterministic sines and cosines

// The instruction sets the analysis's sines and cosines can run on. All give
// the same bits (SLEEF's deterministic functions, without fused multiply-adds,
// to 1 ulp); a wider one is only faster.
enum class PhaseIsa { Scalar, Sse2, Avx, Avx512 };

// Whether this processor and its operating system run isa.
bool phaseIsaSupported(PhaseIsa isa);

// Whether they run AVX2, for code with a path of its own for it.
bool avx2Supported();

// scalar, sse2, avx, avx2 (the AVX functions: SLEEF's AVX2 ones fuse) or
// avx512; nothing for any other text or a null pointer.
std::optional<PhaseIsa> phaseIsaNamed(const char *name);

// The one this process uses, chosen at its first call: the one SORVANE_SIMD
// names when the processor runs it, else the widest it runs.
PhaseIsa phaseIsa();

// cosines[i] and sines[i] of phases[i] (radians), i < count.
void sinCos(const double *phases, std::size_t count, double *cosines, double *sines,
            PhaseIsa isa = phaseIsa());

// out[i] = e^x[i], and e^x[i] - 1, i < count, in the same way.
void exps(const double *x, std::size_t count, double *out, PhaseIsa isa = phaseIsa());
void expm1s(const double *x, std::size_t count, double *out, PhaseIsa isa = phaseIsa());

// e^x, ln x, log10 x and x^y, to 1 ulp, with the same bits on every
// processor.
double portableExp(double x);
double portableLog(double x);
double portableLog10(double x);
double portablePow(double x, double y);

// --- the pipeline (threads: as for prepareData and phaseShift)

// Grid from the trace count, spectra for limits.fmax, then the transform.
// The limits are used as given: callers test them first.
Analysis analyse(const Seg2Data &record, const AnalysisParams &limits, int threads = transformThreads());

// New limits: fresh spectra for their fmax (also when it is unchanged), then
// the transform on the kept grid. The analysis is unchanged if this throws.
void applyLimits(Analysis &analysis, const Seg2Data &record, const AnalysisParams &limits,
                 int threads = transformThreads());

// The transform again from the kept spectra and limits.
void recalculate(Analysis &analysis, int threads = transformThreads());

// --- preprocessing

// DC removal, anti-alias filter, decimation, taper and spectrum of every trace;
// the traces are shared among up to `threads` threads (1: all on the caller's),
// none started for a record too small to pay for it.
PreparedData prepareData(const Seg2Data &record, double fmax, int threads = transformThreads());

// The same, zero-padded (fftSize doubled) until the bins are at most
// maxFrequencyStep Hz apart, fftSize reaches maxPaddedFftSize, or the padded
// bins of all traces would pass max(minPaddedBinBudget, paddedBinsPerSample x
// the record's samples): the spectra stay within 32 MB or 256 bytes a sample.
constexpr std::uint64_t maxPaddedFftSize = 65536;
constexpr std::uint64_t minPaddedBinBudget = std::uint64_t{1} << 21;
constexpr std::uint64_t paddedBinsPerSample = 16;
PreparedData preparePadded(const Seg2Data &record, double fmax, double maxFrequencyStep,
                           int threads = transformThreads());
// The same, emptying each trace's samples as soon as its spectrum is made,
// so that the heap reuses them: the record keeps its headers and traces.
PreparedData preparePaddedEmptying(Seg2Data &record, double fmax, double maxFrequencyStep,
                                   int threads = transformThreads());

// --- transform

// nf x nv phase-shift stack amplitudes in [0, 1]; the frequency columns are
// shared among up to `threads` threads (1: all on the caller's), none started
// for a grid too small to pay for it.
Dispersion phaseShift(const PreparedData &prepared, const AnalysisParams &limits, int frequencyCount,
                      int velocityCount, int threads = transformThreads());

// Largest amplitude of each frequency column, starting from 0.
std::vector<double> columnPeaks(const Dispersion &dispersion);

// --- dispersion curve

// Offsets that are not finite numbers are left out; all zeros when fewer
// than two remain.
ArrayLimits arrayLimits(const std::vector<double> &offsets);

// The fundamental mode picked on spectra padded to bins of at most 0.5 Hz
// (prepareData), one point per bin in [fmin, fmax] where a credible peak
// lies in [vmin, vmax]. The limits are used as given: callers test them.
// Flags: aliased where an alias ghost (or the array response's sidelobe)
// inside the window, or a wave faster than vmax, stacks nearly as high and
// the array repeats the pick there; near_field where the wavelength exceeds
// the mean offset; long_wavelength where it exceeds the array's length;
// low_coherence under coherenceThreshold; edge on vmin or vmax; higher_mode
// where the pick jumped or sped up onto a faster event; mode_jump on short
// excursions between jumps. docs/curve-trust.md gives the rules' sources.
DispersionCurve pickCurve(const Seg2Data &record, const AnalysisParams &limits,
                          int threads = transformThreads());

// The same, emptying the record's samples on the way (preparePaddedEmptying).
DispersionCurve pickCurve(Seg2Data &&record, const AnalysisParams &limits,
                          int threads = transformThreads());

// The same on prepared spectra (any bin spacing). The bins are scanned, and
// the points measured, on up to `threads` threads; the curve is the same
// whatever the count.
DispersionCurve pickCurve(const PreparedData &prepared, const AnalysisParams &limits,
                          int threads = transformThreads());

// The names of the set flags in curveFlagTable's order, joined by ';'; ""
// when none.
std::string flagText(const CurveFlags &flags);

// True when any flag is set: the point is not to be trusted as it stands.
bool anyFlag(const CurveFlags &flags);

// True for aliased or edge: the stack cannot place the point, which may be
// an alias ghost or a peak beyond the window. Tables keep such points;
// drawings of the curve leave them out.
bool ghostFlag(const CurveFlags &flags);

// Stack amplitude that N random unit phasors reach on average,
// sqrt(pi / (4 N)), times a margin of 3; at most 1.
double coherenceThreshold(std::size_t traceCount);

// --- internals, declared for the tests

// One pass of the one-pole low-pass, in place; reverse runs last to first.
void onePolePass(std::vector<double> &series, double alpha, bool reverse);

// In-place iterative radix-2 transform, unscaled; size must be a power of two.
void fftRadix2(std::vector<std::complex<double>> &a);

// Calls piece(i) for every i in [0, count) on up to `threads` threads, the
// caller's among them, and returns when all are done; with one thread (or one
// piece) in increasing order on the caller's thread alone. The first
// exception a piece throws is rethrown here.
void forEachIndex(std::size_t count, int threads, const std::function<void(std::size_t)> &piece);

// The same, telling each piece which worker runs it: 0 for the caller, and
// always below min(count, threads), so that a stage can keep one scratch
// buffer a worker rather than allocate one a piece. No two pieces that run
// at the same time have the same worker.
void forEachIndexOnWorkers(std::size_t count, int threads,
                           const std::function<void(std::size_t piece, std::size_t worker)> &piece);

// How many of `threads` a stage of `work` units in `pieces` pieces should
// use, when one more thread costs about as much as `workPerThread` units
// (waking it, handing it pieces, waiting for it). The stage then takes about
// work / n + workPerThread * n, least at n = sqrt(work / workPerThread): on a
// machine of many processors, more threads than that lose more to their
// start than they share. Always at least one, at most the pieces.
int usefulThreads(std::size_t work, std::size_t workPerThread, std::size_t pieces, int threads);

// Starts helper threads, up to `helpers` in all, for a stage still to come,
// and returns at once: a thread takes some hundred microseconds to start on
// a virtual machine, which the work before the stage then hides. The first
// is started on the caller's thread, each next one by the one before.
void startHelpers(int helpers);

// The threads the phase-shift transform of a grid of traces uses.
int phaseShiftThreads(std::size_t traces, int frequencyCount, int velocityCount, int threads);

}  // namespace sorvane
