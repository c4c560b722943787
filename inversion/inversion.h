// From curve to ground: the layered earth and its Rayleigh-wave modes.
//
// Everything here is numbers: a model is a plain table of layers and the
// forward model turns it into modal phase velocities. Nothing draws, and
// only readModelCsv touches a file.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace sorvane {

// One horizontal layer, or the half-space below the last interface.
struct Layer {
    double thickness_m = 0.0;  // 0 for the half-space
    double vp_mps = 0.0;       // compressional velocity
    double vs_mps = 0.0;       // shear velocity
    double density_kgm3 = 0.0;
};

// Layers from the surface down; the last one is the half-space.
struct LayeredModel {
    std::vector<Layer> layers;
};

// Phase velocities of the Rayleigh modes: velocity_mps[k][j] is mode k
// (0: fundamental) at frequencies_hz[j], NaN where mode k does not exist
// (below its cut-off frequency).
struct ModalCurves {
    std::vector<double> frequencies_hz;
    std::vector<std::vector<double>> velocity_mps;  // modes rows of frequencies_hz.size()
};

// --- models

// A CSV file with the header "thickness_m,vp_mps,vs_mps,density_kgm3" and one
// layer per row, the half-space last with thickness 0. Throws a one-line
// runtime_error naming the file and the row (the header is row 1) for a row
// checkModel would refuse, a row of another shape, or a file without layers.
LayeredModel readModelCsv(const std::string &path);

// Throws a one-line runtime_error (starting "layer N: ", N from 1) unless
// every value is a finite number, velocities and densities are positive,
// every layer but the last is thicker than 0 m, the last is 0 m thick, and
// vp > vs * sqrt(4/3), i.e. Poisson's ratio lies in (-1, 0.5).
void checkModel(const LayeredModel &model);

// Poisson's ratio of a layer from its two velocities.
double poissonRatio(const Layer &layer);

// --- forward model

// Phase velocity (m/s) of the Rayleigh wave on a homogeneous half-space of
// this material: the root of the Rayleigh equation below vs_mps.
double rayleighVelocity(const Layer &layer);

// The first `modes` (1 to 10000) Rayleigh modes at every frequency (Hz,
// finite and positive): mode k is the (k+1)-th root of the secular function in
// increasing phase velocity, searched between just below the slowest
// layer's Rayleigh velocity and the half-space shear velocity. Throws a
// one-line runtime_error for a model checkModel refuses, a bad frequency, a
// frequency where two roots lie too close to be told apart, or one so high
// that the search would take more than a million samples. Up to
// `threads` threads share the frequencies; the results are the same for
// any count. Each frequency starts from its neighbours' roots, so a value
// may differ from that of the frequency alone by the refinement's tolerance
// (about 1e-12 relative), never in which root it is.
ModalCurves rayleighDispersion(const LayeredModel &model, const std::vector<double> &frequencies_hz,
                               int modes, int threads = 1);

// The Rayleigh secular function at one frequency (Hz) and phase velocity
// (m/s) below the half-space shear velocity: its zeros are the modes. The
// value carries an arbitrary positive scale; only its sign and zeros mean
// anything.
double rayleighSecular(const LayeredModel &model, double frequency_hz, double velocity_mps);

// --- inversion

// The observed curve an inversion fits: one point per frequency, increasing,
// each with its standard deviation (the composite's, or half the half-power
// interval of a single shot).
struct InversionData {
    std::vector<double> frequency_hz;
    std::vector<double> velocity_mps;
    std::vector<double> sigma_mps;
};

// How the layered models are drawn and searched.
struct InversionOptions {
    bool reversals = false;      // allow Vs to decrease with depth
    double waterTable_m = -1.0;  // depth of the water table; < 0: none
    double poissonMin = 0.2;     // Poisson's ratio range above the water table
    double poissonMax = 0.45;
    int threads = 0;    // 0: every core
    unsigned seed = 1;  // the same seed gives the same result for any thread count
};

// One model the search kept, with its misfit (root mean square of the
// residuals over their standard deviations; 1 means "fits within the error").
struct InvertedModel {
    LayeredModel model;
    double misfit = 0.0;
    double vs30_mps = 0.0;
    int parameterisation = 0;  // index into InversionResult::parameterisations
};

// Vs percentiles on a depth grid.
struct VsProfile {
    std::vector<double> depth_m;
    std::vector<double> p05, p16, p50, p84, p95;  // m/s, one per depth
};

// Probabilities of the site classes of one code, in the code's order.
struct ClassProbabilities {
    std::string code;                 // "ASCE 7-16", "ASCE 7-22", "EC8"
    std::vector<std::string> names;   // the classes, stiffest first
    std::vector<double> probability;  // share of the accepted models, sums to 1
};

// A stretch of a curve whose phase velocity rises with frequency.
struct CurveRise {
    bool found = false;
    double from_hz = 0.0, to_hz = 0.0;
    double rise = 0.0;  // relative, of the smoothed velocities
};

// Where the data's phase velocity rises with frequency: after a running
// median of five points (three at the ends), the pair of points at least
// half an octave apart whose later velocity exceeds the earlier by the
// largest share, counted when that is at least 3 % and at least half the
// mean of their standard deviations (about the standard error of such a
// median). A profile whose Vs does not decrease with depth gives a
// fundamental mode that does not rise with frequency; a rise means a
// stiffer layer over a softer one, or a higher mode in the curve.
CurveRise risingStretch(const InversionData &data);

struct InversionResult {
    InversionData data;
    std::vector<std::string> parameterisations;  // e.g. "LR 2.0", one per pooled family
    std::vector<InvertedModel> accepted;         // increasing misfit
    std::size_t evaluated = 0;                   // forward evaluations in all
    VsProfile profile;
    std::vector<double> medianCurve_mps;  // mode 0 of the median model at data.frequency_hz
    double vs30Median = 0.0, vs30P05 = 0.0, vs30P95 = 0.0;  // m/s
    double investigationDepth_m = 0.0;                      // from the longest wavelength
    bool vs30Extrapolated = false;                          // investigationDepth_m < 30 m
    std::vector<ClassProbabilities> classes;                // ASCE 7-16, ASCE 7-22, EC8
    // No model fitted within the error (misfit <= 1): accepted holds the
    // best 2 % of the models evaluated (at least 20) instead.
    bool misfitAboveError = false;
    // Without --reversals: where the data rise with frequency, which no
    // model searched can follow (risingStretch); nothing found otherwise.
    CurveRise rising;
};

// Searches layered models that fit `data` (mode 0): several layering-ratio
// parameterisations pooled, a global search from NLopt in each, on
// options.threads threads. Throws a one-line runtime_error for data with
// fewer points than the search needs or with a non-finite or non-positive
// value.
InversionResult invertCurve(const InversionData &data, const InversionOptions &options);

// --- site

// The time-averaged shear velocity of the top 30 m, 30 / sum(h / vs), the
// half-space carried down to 30 m.
double vs30(const LayeredModel &model);

// The depth of investigation of a curve: half its longest wavelength.
double investigationDepth(const InversionData &data);

// The site class of a Vs30 (m/s) in each code ("A".."E", with "BC", "CD",
// "DE" in ASCE 7-22).
std::string siteClassAsce716(double vs30_mps);
std::string siteClassAsce722(double vs30_mps);
std::string siteClassEc8(double vs30_mps);

// The shares of each code's classes among the Vs30 values: ASCE 7-16,
// ASCE 7-22 and EC8, in that order.
std::vector<ClassProbabilities> classProbabilities(const std::vector<double> &vs30_mps);

// The one line the inversion prints, e.g. "Vs30 = 204 m/s (5-95 %: 196-212),
// site class D (ASCE 7-16), DE (ASCE 7-22), C (EC8); investigated to 15 m",
// ending ", Vs30 extrapolated below 15 m" when it is, and "; unreliable: no
// model fits within the data error" when no model does (see unreliableReason).
std::string vs30Line(const InversionResult &result);

// Why a result is unreliable: "no model fits within the data error", "the
// curve rises with frequency from 13.7 to 26.4 Hz, which needs
// --reversals", both joined by ", and ", or "" when neither holds.
std::string unreliableReason(const InversionResult &result);

// --- the inversion's files (whole files in memory; outputs.cpp)

// The smallest standard deviation a point of the data gets, as a share of
// its velocity: a pick's half-power interval or a composite of few shots can
// be narrower than the picking itself is sure.
constexpr double minSigmaShare = 0.01;

// A point's standard deviation: half the half-power interval of a single
// shot's pick ((high - low) / 2), or a composite's own, floored at
// minSigmaShare of the velocity.
double shotSigma(double velocity_mps, double low_mps, double high_mps);
double compositeSigma(double velocity_mps, double std_mps);

// Fewest points an inversion is run on.
constexpr std::size_t minInversionPoints = 6;

// Mode 0 of up to `count` accepted models spread evenly over their misfit
// order (best first) at frequencies_hz: one row per model, NaN where it has
// no root.
std::vector<std::vector<double>> acceptedCurves(const InversionResult &result,
                                                const std::vector<double> &frequencies_hz,
                                                std::size_t count, int threads);

// The header of profile.csv.
constexpr char profileCsvHeader[] = "depth_m,vs_p05,vs_p16,vs_p50,vs_p84,vs_p95";

// depth_m,vs_p05,vs_p16,vs_p50,vs_p84,vs_p95: one row per profile depth.
std::string profileCsv(const InversionResult &result);

// model,misfit,vs30_mps,layer,thickness_m,vp_mps,vs_mps,density_kgm3: one row
// per layer of every accepted model, model numbered from 1 in increasing
// misfit, the half-space last with thickness 0.
std::string modelsCsv(const InversionResult &result);

// frequency_hz,velocity_mps,sigma_mps,model_velocity_mps: the data and the
// median model's curve at its frequencies.
std::string fitCsv(const InversionResult &result);

// summary.txt: the Vs30 line, the input, the counts, the parameterisations,
// Vs30's percentiles, the depth of investigation and each code's class
// probabilities.
std::string inversionSummary(const InversionResult &result, const std::string &input);

}  // namespace sorvane
