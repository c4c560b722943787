// The inversion of a fundamental-mode curve: layered models parameterised
// by layering ratio (Cox & Teague 2016), searched by many runs of NLopt's
// BOBYQA from random starting models, and every model evaluated on the way
// that fits within the data's error kept as the ensemble the profile, Vs30
// and site classes are read from.
//
// The runs are independent: each owns its NLopt object and its random
// starting model, drawn from the options' seed and the run's index alone.
// Their models are pooled in the order of the runs, so the result does not
// depend on which thread ran which.
#include <nlopt.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "base/base.h"
#include "inversion/inversion.h"

namespace sorvane {

namespace {

// The layering ratios pooled, and how many local searches from different
// random starting models each gets, each of at most evaluationsPerSearch
// forward models; a search ends sooner once the misfit no longer improves
// by convergedShare of itself.
constexpr double layeringRatios[] = {3.0, 5.0};
constexpr unsigned searchesPerRatio = 20;
constexpr int evaluationsPerSearch = 300;
constexpr double convergedShare = 1e-4;

// Fewer points than this cannot tell even a two-layer model apart.
constexpr std::size_t minimumPoints = 6;

// Shear velocities are drawn between these factors of the slowest observed
// phase velocity and of the fastest, the latter taken as a shear velocity
// (a Rayleigh wave travels at about 0.92 Vs).
constexpr double vsLowFactor = 0.5;
constexpr double vsHighFactor = 1.5 / 0.92;

// Saturated soil carries compressional waves at least as fast as water.
constexpr double waterVp = 1500.0;
// Typical unit weights of soil, about 18 kN/m3 dry and 20 kN/m3 saturated.
constexpr double dryDensity = 1800.0;
constexpr double wetDensity = 2000.0;

// A model the forward model refuses, or one whose fundamental mode is
// missing at a data frequency, scores this: never accepted, and worse
// than any model that yields a curve.
constexpr double refusedMisfit = 1e6;
constexpr double missingPointResidual = 1e3;

// When no model fits within the error, this share of the best (at least
// fallbackMinimum of them) stands in for the ensemble.
constexpr double fallbackShare = 0.02;
constexpr std::size_t fallbackMinimum = 20;

constexpr std::size_t profilePoints = 151;

// One layering-ratio family: the depth range of each layer boundary.
struct Parameterisation {
    std::string name;
    std::vector<double> depthLow, depthHigh;  // m, one per boundary, increasing
};

// What the searches share, read-only.
struct Problem {
    const InversionData *data = nullptr;
    const InversionOptions *options = nullptr;
    double vsMin = 0.0, vsMax = 0.0;  // m/s
    bool poissonSearched = false;
};

// The boundaries of Cox & Teague's layering ratio LR: the first lies
// between lambda_min / 3 and LR times that, each next one between the
// previous range's top and LR times it, up to lambda_max / 2.
Parameterisation layering(double ratio, double top, double bottom) {
    Parameterisation p;
    char name[16];
    std::snprintf(name, sizeof name, "LR %.1f", ratio);
    p.name = name;
    for (double low = top; low < bottom;) {
        const double high = std::min(bottom, low * ratio);
        // A last range much narrower than its predecessor joins it.
        if (!p.depthHigh.empty() && high - low < 0.5 * (low - low / ratio)) {
            p.depthHigh.back() = high;
            break;
        }
        p.depthLow.push_back(low);
        p.depthHigh.push_back(high);
        low = high;
    }
    return p;
}

std::size_t boundaries(const Parameterisation &p) {
    return p.depthLow.size();
}

// Parameters: the boundary depths, one Vs per layer and the half-space,
// then Poisson's ratio when it is searched.
std::size_t dimension(const Parameterisation &p, const Problem &problem) {
    return 2 * boundaries(p) + 1 + (problem.poissonSearched ? 1 : 0);
}

double vpOf(double vs, double poisson) {
    return vs * std::sqrt((2.0 - 2.0 * poisson) / (1.0 - 2.0 * poisson));
}

// One layer with its Vp and density, saturated or not.
Layer layerOf(double thickness, double vs, double poisson, bool saturated) {
    const double vp = vpOf(vs, poisson);
    return {thickness, saturated ? std::max(vp, waterVp) : vp, vs, saturated ? wetDensity : dryDensity};
}

// The model a parameter vector stands for. Every parameter runs over
// [0, 1], so that a step means as much in each: a boundary depth from the
// bottom to the top of its range, in log; Vs from vsMin to vsMax, in log.
// Without reversals layer i takes the share 1 - prod_{j <= i} (1 - x_j) of
// that range, which increases with depth and changes smoothly with every
// x_j. With reversals each layer draws its own, and the fastest goes to
// the half-space, since no mode may travel faster than it. A layer the
// water table cuts is split there.
LayeredModel modelOf(const Parameterisation &p, const Problem &problem, const double *x) {
    const std::size_t nb = boundaries(p);
    std::vector<double> depth(nb), vs(nb + 1);
    for (std::size_t i = 0; i < nb; ++i)
        depth[i] = p.depthLow[i] * portablePow(p.depthHigh[i] / p.depthLow[i], x[i]);
    const double range = problem.vsMax / problem.vsMin;
    double remaining = 1.0;
    for (std::size_t i = 0; i <= nb; ++i) {
        const double u = x[nb + i];
        remaining *= 1.0 - u;
        vs[i] = problem.vsMin * portablePow(range, problem.options->reversals ? u : 1.0 - remaining);
    }
    if (problem.options->reversals) std::iter_swap(std::max_element(vs.begin(), vs.end()), vs.end() - 1);
    const InversionOptions &options = *problem.options;
    const double poisson = problem.poissonSearched
                               ? options.poissonMin +
                                     x[2 * nb + 1] * (options.poissonMax - options.poissonMin)
                               : options.poissonMin;
    const double water = problem.options->waterTable_m;
    LayeredModel model;
    double top = 0.0;
    for (std::size_t i = 0; i <= nb; ++i) {
        const double bottom = i < nb ? depth[i] : std::numeric_limits<double>::infinity();
        const bool wet = water >= 0.0 && top >= water;
        if (water > top && water < bottom) {
            model.layers.push_back(layerOf(water - top, vs[i], poisson, false));
            model.layers.push_back(layerOf(i < nb ? bottom - water : 0.0, vs[i], poisson, true));
        } else {
            model.layers.push_back(layerOf(i < nb ? bottom - top : 0.0, vs[i], poisson, wet));
        }
        top = bottom;
    }
    return model;
}

// Root mean square of (v_model - v_obs) / sigma over the points.
double misfitOf(const LayeredModel &model, const InversionData &data) {
    ModalCurves curves;
    try {
        curves = rayleighDispersion(model, data.frequency_hz, 1);
    } catch (const std::exception &) {
        return refusedMisfit;
    }
    double sum = 0.0;
    for (std::size_t j = 0; j < data.frequency_hz.size(); ++j) {
        const double v = curves.velocity_mps[0][j];
        const double r = std::isnan(v) ? missingPointResidual
                                       : (v - data.velocity_mps[j]) / data.sigma_mps[j];
        sum += r * r;
    }
    return std::sqrt(sum / static_cast<double>(data.frequency_hz.size()));
}

// One search: its family, its seed, and every model it evaluated.
struct Search {
    const Parameterisation *parameterisation = nullptr;
    int family = 0;
    unsigned seed = 0, index = 0;
    const Problem *problem = nullptr;
    std::vector<InvertedModel> models;
    std::size_t evaluated = 0;
};

double objective(unsigned n, const double *x, double *gradient, void *data) {
    (void)n;
    (void)gradient;
    Search &search = *static_cast<Search *>(data);
    ++search.evaluated;
    LayeredModel model = modelOf(*search.parameterisation, *search.problem, x);
    const double misfit = misfitOf(model, *search.problem->data);
    if (misfit < refusedMisfit) {
        const double v30 = vs30(model);
        search.models.push_back({std::move(model), misfit, v30, search.family});
    }
    return misfit;
}

struct OptimiserDeleter {
    void operator()(nlopt_opt_s *o) const { nlopt_destroy(o); }
};

void run(Search &search) {
    const Parameterisation &p = *search.parameterisation;
    const Problem &problem = *search.problem;
    const std::size_t n = dimension(p, problem);
    const std::vector<double> low(n, 0.0), high(n, 1.0);
    // The starting model, uniform inside the bounds; 53 random bits a number.
    std::seed_seq seeds{search.seed, search.index};
    std::mt19937_64 random(seeds);
    std::vector<double> x(n);
    for (double &value : x) value = std::ldexp(static_cast<double>(random() >> 11), -53);

    const std::unique_ptr<nlopt_opt_s, OptimiserDeleter> opt(
        nlopt_create(NLOPT_LN_BOBYQA, static_cast<unsigned>(n)));
    if (!opt) throw std::runtime_error("cannot start the inversion's search (out of memory)");
    nlopt_set_lower_bounds(opt.get(), low.data());
    nlopt_set_upper_bounds(opt.get(), high.data());
    nlopt_set_min_objective(opt.get(), objective, &search);
    nlopt_set_maxeval(opt.get(), evaluationsPerSearch);
    nlopt_set_ftol_rel(opt.get(), convergedShare);
    double best = 0.0;
    nlopt_optimize(opt.get(), x.data(), &best);
}

// The p-quantile (0..1) of sorted values, linear between order statistics.
double quantile(const std::vector<double> &sorted, double p) {
    if (sorted.empty()) return std::nan("");
    const double rank = p * static_cast<double>(sorted.size() - 1);
    const std::size_t i = static_cast<std::size_t>(rank);
    if (i + 1 >= sorted.size()) return sorted.back();
    const double t = rank - static_cast<double>(i);
    return sorted[i] + t * (sorted[i + 1] - sorted[i]);
}

// Vs at depth z; a depth on an interface belongs to the layer below.
double vsAt(const LayeredModel &model, double z) {
    double top = 0.0;
    for (const Layer &layer : model.layers) {
        top += layer.thickness_m;
        if (layer.thickness_m == 0.0 || z < top) return layer.vs_mps;
    }
    return model.layers.back().vs_mps;
}

void checkData(const InversionData &data) {
    const std::size_t n = data.frequency_hz.size();
    if (data.velocity_mps.size() != n || data.sigma_mps.size() != n)
        throw std::runtime_error(
            "the curve's frequencies, velocities and standard deviations differ in count");
    if (n < minimumPoints)
        throw std::runtime_error("the inversion needs a curve of at least " +
                                 std::to_string(minimumPoints) + " points, this one has " +
                                 std::to_string(n));
    for (std::size_t j = 0; j < n; ++j) {
        const std::string point = "curve point " + std::to_string(j + 1) + ": ";
        const auto check = [&](double value, const char *what) {
            if (!(std::isfinite(value) && value > 0.0))
                throw std::runtime_error(point + what + " " + formatGeneral(value) +
                                         " is not a positive number");
        };
        check(data.frequency_hz[j], "frequency");
        check(data.velocity_mps[j], "velocity");
        check(data.sigma_mps[j], "standard deviation");
        if (j > 0 && !(data.frequency_hz[j] > data.frequency_hz[j - 1]))
            throw std::runtime_error(point + "the frequencies must increase");
    }
}

void checkOptions(const InversionOptions &options) {
    if (!(options.poissonMin > 0.0 && options.poissonMin <= options.poissonMax &&
          options.poissonMax < 0.5))
        throw std::runtime_error("Poisson's ratio range " + formatGeneral(options.poissonMin) + " to " +
                                 formatGeneral(options.poissonMax) + " must lie inside (0, 0.5)");
    if (!std::isfinite(options.waterTable_m))
        throw std::runtime_error("the water table depth is not a number");
}

}  // namespace

InversionResult invertCurve(const InversionData &data, const InversionOptions &options) {
    checkData(data);
    checkOptions(options);
    InversionResult result;
    result.data = data;
    result.investigationDepth_m = investigationDepth(data);
    if (!options.reversals) result.rising = risingStretch(data);
    result.vs30Extrapolated = result.investigationDepth_m < 30.0;

    double lambdaMin = std::numeric_limits<double>::infinity();
    double vMin = lambdaMin, vMax = 0.0;
    for (std::size_t j = 0; j < data.frequency_hz.size(); ++j) {
        lambdaMin = std::min(lambdaMin, data.velocity_mps[j] / data.frequency_hz[j]);
        vMin = std::min(vMin, data.velocity_mps[j]);
        vMax = std::max(vMax, data.velocity_mps[j]);
    }
    Problem problem;
    problem.data = &data;
    problem.options = &options;
    problem.vsMin = vsLowFactor * vMin;
    problem.vsMax = vsHighFactor * vMax;
    problem.poissonSearched = options.poissonMax > options.poissonMin;

    std::vector<Parameterisation> families;
    for (double ratio : layeringRatios) {
        families.push_back(layering(ratio, lambdaMin / 3.0, result.investigationDepth_m));
        result.parameterisations.push_back(families.back().name);
    }
    std::vector<Search> searches;
    for (std::size_t f = 0; f < families.size(); ++f)
        for (unsigned s = 0; s < searchesPerRatio; ++s) {
            Search search;
            search.parameterisation = &families[f];
            search.family = static_cast<int>(f);
            search.seed = options.seed;
            search.index = static_cast<unsigned>(searches.size());
            search.problem = &problem;
            searches.push_back(std::move(search));
        }
    forEachIndex(searches.size(), options.threads > 0 ? options.threads : transformThreads(),
                 [&](std::size_t s) { run(searches[s]); });

    std::vector<InvertedModel> all;
    for (Search &search : searches) {
        result.evaluated += search.evaluated;
        for (InvertedModel &m : search.models) all.push_back(std::move(m));
    }
    std::stable_sort(all.begin(), all.end(),
                     [](const InvertedModel &a, const InvertedModel &b) { return a.misfit < b.misfit; });
    std::size_t kept = static_cast<std::size_t>(
        std::upper_bound(all.begin(), all.end(), 1.0,
                         [](double limit, const InvertedModel &m) { return limit < m.misfit; }) -
        all.begin());
    if (kept == 0) {
        result.misfitAboveError = true;
        kept = std::min(all.size(),
                        std::max(fallbackMinimum, static_cast<std::size_t>(
                                                      fallbackShare * static_cast<double>(all.size()))));
    }
    if (kept == 0) throw std::runtime_error("the forward model refused every model of the search");
    all.resize(kept);
    result.accepted = std::move(all);

    // The profile's percentiles, down to the investigated depth or 30 m.
    const double depth = std::max(30.0, std::ceil(result.investigationDepth_m));
    VsProfile &profile = result.profile;
    std::vector<double> column(result.accepted.size());
    for (std::size_t k = 0; k < profilePoints; ++k) {
        const double z = depth * static_cast<double>(k) / static_cast<double>(profilePoints - 1);
        for (std::size_t i = 0; i < column.size(); ++i) column[i] = vsAt(result.accepted[i].model, z);
        std::sort(column.begin(), column.end());
        profile.depth_m.push_back(z);
        profile.p05.push_back(quantile(column, 0.05));
        profile.p16.push_back(quantile(column, 0.16));
        profile.p50.push_back(quantile(column, 0.50));
        profile.p84.push_back(quantile(column, 0.84));
        profile.p95.push_back(quantile(column, 0.95));
    }

    std::vector<double> v30;
    for (const InvertedModel &m : result.accepted) v30.push_back(m.vs30_mps);
    result.classes = classProbabilities(v30);
    std::sort(v30.begin(), v30.end());
    result.vs30Median = quantile(v30, 0.5);
    result.vs30P05 = quantile(v30, 0.05);
    result.vs30P95 = quantile(v30, 0.95);

    // The curve of the accepted model nearest the median profile, in log Vs.
    std::size_t nearest = 0;
    double nearestDistance = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < result.accepted.size(); ++i) {
        double d = 0.0;
        for (std::size_t k = 0; k < profilePoints; ++k) {
            const double r = portableLog(vsAt(result.accepted[i].model, profile.depth_m[k]) /
                                         profile.p50[k]);
            d += r * r;
        }
        if (d < nearestDistance) nearestDistance = d, nearest = i;
    }
    result.medianCurve_mps =
        rayleighDispersion(result.accepted[nearest].model, data.frequency_hz, 1).velocity_mps[0];
    return result;
}

}  // namespace sorvane
