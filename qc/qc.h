// Quality control of shot records: the per-trace and per-shot checks, the
// thresholds with their reasons, the verdict of a record and one table per
// flag set, which every file, page and legend that names a flag reads.
// Numbers only: nothing here touches a file or draws.
//
// docs/qc-verdicts.md gives the verdict rule with its sources; README.md
// ("Line QC") the reason and source of each trace threshold.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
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
    bool geometry = false;      // receivers repeat or jump, or energy is not highest near the source
    bool fewTraces = false;     // fewer than minLiveTraces traces that are not dead
    bool weakCurve = false;     // trusted points cover less than weakCurveShare of the resolved band
    bool partialCurve = false;  // ... at least weakCurveShare but less than partialCurveShare
    // The band the array resolves at the picked velocities (both 0 when no
    // point lies in it) and the share of it the trusted points cover.
    double bandFmin = 0.0;  // Hz
    double bandFmax = 0.0;  // Hz
    double covered = 0.0;   // 0..1
};

// Every trace flag and every shot flag, in the order their texts list them;
// a new flag is a field above and a row here.
inline constexpr FlagName<TraceQc> traceFlagTable[] = {
    {"dead", &TraceQc::dead, "no signal: empty, constant, or far below the other channels"},
    {"clipped", &TraceQc::clipped, "a flat top at the largest amplitude: the recorder rail"},
    {"spiky", &TraceQc::spiky, "isolated samples far outside the robust spread of the trace"},
    {"noisy", &TraceQc::noisy, "as much energy before the first arrival as after it"},
    {"reversed", &TraceQc::reversed, "polarity opposite to the neighbouring channels"},
};
inline constexpr FlagName<ShotQc> shotFlagTable[] = {
    {"geometry", &ShotQc::geometry,
     "receivers repeat or jump, or the energy is not highest near the source"},
    {"few_traces", &ShotQc::fewTraces, "fewer than 6 live traces"},
    {"weak_curve", &ShotQc::weakCurve,
     "trusted curve points cover less than a quarter of the band the array resolves"},
    {"partial_curve", &ShotQc::partialCurve,
     "trusted curve points cover a quarter to a half of the band the array resolves"},
};

enum class Verdict { Good, Check, Bad };

// The unflagged points of a curve: how many, and their frequency range.
struct CurveBand {
    std::size_t points = 0;
    double fmin = 0.0;  // Hz; 0 when there are no points
    double fmax = 0.0;  // Hz
};

// --- thresholds (each with its reason in one line; README.md has more)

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
// weak_curve, partial_curve: the resolved band runs from the frequency where
// the picked wavelength falls to the array length up to where it reaches
// twice the smallest receiver spacing (Foti et al. 2018). Less than a
// quarter of it covered by trusted points is no curve to compare along a
// line; less than half is a curve to look at before it is used.
constexpr double weakCurveShare = 0.25;
constexpr double partialCurveShare = 0.5;
// verdict: bad when this share of the traces is dead or reversed; the
// stack has then lost a quarter of its channels.
constexpr double badTraceShare = 0.25;

// --- quality checks

// One entry per trace of the record; the analysis supplies the spectra and
// the dispersion image the polarity check aligns the traces with.
std::vector<TraceQc> traceQc(const Seg2Data &record, const Analysis &analysis);

// The shot checks; the record's offsets give the wavelengths the array
// resolves, limits the analysed band (all of it when the record has no
// extent to judge by).
ShotQc shotQc(const Seg2Data &record, const std::vector<TraceQc> &traces,
              const std::vector<CurvePoint> &curve, const AnalysisParams &limits);

// bad: few_traces, weak_curve, or at least badTraceShare of the traces dead
// or reversed; check: any other trace or shot flag; good: none. A record that failed is
// bad whatever its flags (the line run sets that).
Verdict verdictFor(const std::vector<TraceQc> &traces, const ShotQc &shot);

// One line on why the verdict is what it is: the first rule that decided
// it, with its numbers.
std::string verdictReason(const std::vector<TraceQc> &traces, const ShotQc &shot);

// True when none of the point's flags is set.
bool usablePoint(const CurvePoint &point);

// A point the verdict trusts: measured above the noise and not at a
// velocity limit. The array-resolution flags are judged by the band instead.
bool trustedPoint(const CurvePoint &point);

// The unflagged points with a finite frequency.
CurveBand usableBand(const std::vector<CurvePoint> &curve);

// "good", "check", "bad".
const char *verdictName(Verdict verdict);

// "4:dead;7:clipped;7:spiky": channels from 1 in file order.
std::string traceFlagText(const std::vector<TraceQc> &traces);

// "geometry;few_traces;weak_curve", the flags that are set.
std::string shotFlagText(const ShotQc &shot);

// --- internals, declared for the tests

// Index of the first arrival: the split of the samples from the start to
// just past the largest one into two parts of least Akaike information
// criterion; 0 when fewer than noisyWindow samples precede the largest one.
std::size_t arrivalIndex(const std::vector<double> &samples);

// Share of [fmin, fmax] covered by the unflagged points, each covering half
// the way to its neighbours.
double coveredShare(const std::vector<CurvePoint> &curve, double fmin, double fmax);

// The frequencies of the points whose wavelength the array resolves: from
// twice its smallest spacing to its length; {0, 0} when none is.
std::pair<double, double> resolvedBand(const std::vector<CurvePoint> &curve, const ArrayLimits &array);

}  // namespace sorvane
