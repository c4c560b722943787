// The Rayleigh-wave forward model: the secular function of a layered
// half-space in the fast delta-matrix form, and the search for its roots.
//
// The secular function propagates the five independent second-order minors
// of the layer matrices (Dunkin's delta matrix) in Buchen & Ben-Hador's
// factorised form. Evanescent layers enter with their growing exponential
// taken out, and the vector is rescaled by a power of two should it ever
// leave 2^+-300, so that neither thick layers nor high frequencies
// overflow; the value keeps its sign, which is all the root search uses.
#include <algorithm>
#include <boost/math/tools/minima.hpp>
#include <boost/math/tools/toms748_solve.hpp>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "base/base.h"
#include "inversion/inversion.h"

namespace sorvane {

namespace {

// The model in the quantities the secular function uses, per layer.
struct Medium {
    std::vector<double> thickness;     // m, the half-space's unused
    std::vector<double> slownessP2;    // 1 / vp^2
    std::vector<double> slownessS2;    // 1 / vs^2
    std::vector<double> vs2;           // vs^2
    std::vector<double> densityRatio;  // rho[i + 1] / rho[i], one per interface
};

Medium mediumOf(const LayeredModel &model) {
    Medium m;
    const std::size_t n = model.layers.size();
    for (std::size_t i = 0; i < n; ++i) {
        const Layer &layer = model.layers[i];
        m.thickness.push_back(layer.thickness_m);
        m.slownessP2.push_back(1.0 / (layer.vp_mps * layer.vp_mps));
        m.slownessS2.push_back(1.0 / (layer.vs_mps * layer.vs_mps));
        m.vs2.push_back(layer.vs_mps * layer.vs_mps);
        if (i + 1 < n) m.densityRatio.push_back(model.layers[i + 1].density_kgm3 / layer.density_kgm3);
    }
    return m;
}

// cosh, v sinh and sinh / v of the vertical phase of one wave in a layer,
// times exp(-phase) when the wave is evanescent (v^2 > 0); decay is that
// factor. v^2 = 1 - c^2 / velocity^2.
struct Propagator {
    double c = 1.0;   // cosh(k v h), or cos when v is imaginary
    double vs = 0.0;  // v sinh(k v h)
    double sv = 0.0;  // sinh(k v h) / v
    double decay = 1.0;
};

Propagator propagator(double v2, double kh) {
    Propagator p;
    if (v2 > 0.0) {
        const double v = std::sqrt(v2);
        const double x = kh * v;
        double s;  // sinh(x) exp(-x) = (1 - exp(-2x)) / 2
        if (x > 0.5) {
            p.decay = std::exp(-x);
            s = 0.5 * (1.0 - p.decay * p.decay);
        } else {  // where 1 - exp(-2x) would cancel
            const double em = std::expm1(-x);
            p.decay = 1.0 + em;
            s = -0.5 * em * (2.0 + em);
        }
        p.c = 1.0 - s;
        p.vs = v * s;
        p.sv = s / v;
    } else if (v2 < 0.0) {
        const double v = std::sqrt(-v2);
        const double x = kh * v;
        const double sine = std::sin(x);
        p.c = std::cos(x);
        p.vs = -v * sine;
        p.sv = sine / v;
    } else {
        p.sv = kh;
    }
    return p;
}

// The secular function at angular frequency omega and phase velocity c
// (0 < c <= half-space vs).
double secular(const Medium &m, double omega, double c) {
    const double c2 = c * c;
    const double k = omega / c;
    const std::size_t n = m.vs2.size();
    const double t = 2.0 - c2 * m.slownessS2[0];
    double x1 = 2.0 * t, x2 = -t * t, x3 = 0.0, x4 = 0.0, x5 = -4.0;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const double kh = k * m.thickness[i];
        const Propagator a = propagator(1.0 - c2 * m.slownessP2[i], kh);
        const Propagator b = propagator(1.0 - c2 * m.slownessS2[i], kh);
        const double p1 = b.c * x2 + b.vs * x3;
        const double p2 = b.c * x4 + b.vs * x5;
        const double p3 = b.sv * x2 + b.c * x3;
        const double p4 = b.sv * x4 + b.c * x5;
        const double q1 = a.c * p1 - a.vs * p2;
        const double q2 = a.c * p4 - a.sv * p3;
        const double q3 = a.c * p3 - a.vs * p4;
        const double q4 = a.c * p2 - a.sv * p1;
        const double eps = m.densityRatio[i];
        const double eta = 2.0 * (m.vs2[i] - eps * m.vs2[i + 1]) / c2;
        const double ea = eps + eta, ea1 = ea - 1.0;
        const double eb = 1.0 - eta, eb1 = eb - 1.0;
        const double z = x1 * (a.decay * b.decay);
        const double y1 = ea1 * z + ea * q1;
        const double y2 = ea * z + ea1 * q2;
        const double z1 = eb * z + eb1 * q1;
        const double z2 = eb1 * z + eb * q2;
        x1 = eb1 * y1 + eb * y2;
        x2 = ea * y1 + ea1 * y2;
        x3 = eps * q3;
        x4 = eps * q4;
        x5 = eb1 * z1 + eb * z2;
        // Rescaled by a power of two only when far from 1: a scale that
        // changed with c at every layer would put kinks into the function
        // and slow down the root refinement.
        const double largest = std::max(
            {std::fabs(x1), std::fabs(x2), std::fabs(x3), std::fabs(x4), std::fabs(x5)});
        if (largest > 0x1p300 || (largest < 0x1p-300 && largest > 0.0)) {
            const int exponent = std::ilogb(largest);
            x1 = std::scalbn(x1, -exponent), x2 = std::scalbn(x2, -exponent);
            x3 = std::scalbn(x3, -exponent), x4 = std::scalbn(x4, -exponent);
            x5 = std::scalbn(x5, -exponent);
        }
    }
    const double r = std::sqrt(std::max(0.0, 1.0 - c2 * m.slownessP2[n - 1]));
    const double s = std::sqrt(std::max(0.0, 1.0 - c2 * m.slownessS2[n - 1]));
    return x2 + s * x3 - r * (x4 + s * x5);
}

// --- root search
//
// The number of modes at a frequency is known beforehand: the fundamental,
// plus one for every cut-off below it. A set of samples over [low, high]
// whose values change sign exactly that many times has isolated every root,
// one per interval. The search tries the samples halfway between the roots
// of the previous frequency first, then scans from scratch, finer and finer
// until the count is reached.

// How finely a scan samples at first: the largest change of any layer's
// vertical P or S phase (radians) between two samples, and the largest step
// as a fraction of the scanned interval. Weakly coupled layers (a slow layer
// under a stiffer one) give pairs of roots far closer than that; a scan that
// finds fewer roots than there are modes is repeated with both halved.
constexpr double phaseStep = 0.5;
constexpr double largestStep = 1.0 / 24.0;
constexpr int refinements = 10;
constexpr std::size_t sampleLimit = 1000000;
// Two frequencies this close (relative) count as one where a mode is cut off.
constexpr double cutOffTolerance = 1e-9;
// More modes than any model here has; the bound keeps the result's size sane.
constexpr int maxModes = 10000;
// How many consecutive frequencies are followed from one another.
constexpr std::size_t followedFrequencies = 64;

struct Sample {
    double x = 0.0;
    double f = 0.0;
};

// Two samples with a root between them.
struct Bracket {
    Sample a, b;
};

// A zero counts as negative, so a simple root on a sample is found once.
bool negative(double f) {
    return !(f > 0.0);
}

// The root inside a bracket, to about 2^-bits relative.
template <class Function>
double rootIn(const Function &function, const Bracket &bracket, int bits) {
    if (bracket.b.f == 0.0) return bracket.b.x;
    if (bracket.a.f == 0.0) return bracket.a.x;
    std::uintmax_t iterations = 200;
    const auto root = boost::math::tools::toms748_solve(
        function, bracket.a.x, bracket.b.x, bracket.a.f, bracket.b.f,
        boost::math::tools::eps_tolerance<double>(bits), iterations);
    if (iterations >= 200) throw std::runtime_error("the Rayleigh root search did not converge");
    return 0.5 * (root.first + root.second);
}

// The precision of the modes asked for, and of the others, which only
// guide the search at the next frequency.
constexpr int exactBits = 42;
constexpr int guideBits = 4;

struct Scan {
    std::vector<Bracket> brackets;  // increasing
    bool unresolved = false;        // |F| dips to about zero without a sign change
};

// Where |F| dips at a without crossing zero, the least |F| over [lo, hi]
// decides: of the other sign, there are two roots; of the same sign and
// clearly above zero, none; about zero, the scan cannot tell.
template <class Function>
void splitDip(const Function &function, const Sample &lo, const Sample &a, const Sample &hi,
              Scan &scan) {
    const double sign = a.f > 0.0 ? 1.0 : -1.0;
    std::uintmax_t iterations = 200;
    const auto least = boost::math::tools::brent_find_minima(
        [&](double x) { return sign * function(x); }, lo.x, hi.x,
        std::numeric_limits<double>::digits / 2, iterations);
    if (least.second > 1e-9 * std::max(std::fabs(lo.f), std::fabs(hi.f))) return;
    if (!(least.second < 0.0)) {
        scan.unresolved = true;
        return;
    }
    const Sample mid{least.first, sign * least.second};
    scan.brackets.push_back({lo, mid});
    scan.brackets.push_back({mid, hi});
}

// Every sign change over [lo, hi], sampling at the points next(x) gives.
template <class Function, class Next>
Scan scanRoots(const Function &function, const Next &next, double lo, double hi) {
    Scan scan;
    Sample before{lo, function(lo)};
    Sample last = before;
    for (std::size_t samples = 1; last.x < hi; ++samples) {
        if (samples > sampleLimit)
            throw std::runtime_error("the Rayleigh root search needs more than " +
                                     std::to_string(sampleLimit) +
                                     " samples: the frequency is too high for these layers");
        const double x = std::min(hi, next(last.x));
        const Sample sample{x, function(x)};
        if (negative(last.f) != negative(sample.f)) {
            scan.brackets.push_back({last, sample});
        } else if (samples > 1 && negative(before.f) == negative(last.f) &&
                   std::fabs(last.f) < std::fabs(before.f) && std::fabs(last.f) <= std::fabs(sample.f)) {
            splitDip(function, before, last, sample, scan);
        }
        before = last;
        last = sample;
    }
    return scan;
}

// The next velocity to sample after c at angular frequency omega: at most
// step further, and no layer's vertical phase omega h sqrt(1/v^2 - 1/c^2)
// grows by more than phase.
double nextVelocity(const Medium &m, double omega, double c, double step, double phase) {
    double next = c + step;
    const double p2 = 1.0 / (c * c);
    for (std::size_t i = 0; i + 1 < m.vs2.size(); ++i) {
        const double dq = phase / (omega * m.thickness[i]);
        for (const double slowness2 : {m.slownessP2[i], m.slownessS2[i]}) {
            const double q = slowness2 > p2 ? std::sqrt(slowness2 - p2) : 0.0;
            const double limit = slowness2 - (q + dq) * (q + dq);
            if (limit > 0.0) next = std::min(next, 1.0 / std::sqrt(limit));
        }
    }
    return next;
}

// Frequencies (Hz, increasing, up to fmax) where a mode is cut off: the
// secular function at the half-space shear velocity changes sign there.
// Below the first only the fundamental exists; each adds one mode.
std::vector<double> cutOffs(const Medium &m, double vs, double fmax) {
    // The vertical phases grow linearly with frequency at a fixed velocity.
    double rate = 0.0;  // largest phase per Hz
    const double p2 = 1.0 / (vs * vs);
    for (std::size_t i = 0; i + 1 < m.vs2.size(); ++i)
        for (const double slowness2 : {m.slownessP2[i], m.slownessS2[i]})
            if (slowness2 > p2)
                rate = std::max(rate, 2.0 * pi * m.thickness[i] * std::sqrt(slowness2 - p2));
    const double step = std::min(fmax * largestStep, rate > 0.0 ? 0.25 * phaseStep / rate : fmax);
    const auto function = [&](double f) { return secular(m, 2.0 * pi * f, vs); };
    const Scan scan = scanRoots(
        function, [&](double f) { return f + step; }, 0.0, fmax);
    if (scan.unresolved) throw std::runtime_error("two Rayleigh modes are cut off too close together");
    std::vector<double> frequencies;
    for (const Bracket &bracket : scan.brackets)
        frequencies.push_back(rootIn(function, bracket, exactBits));
    return frequencies;
}

std::string roughly(double value) {
    std::ostringstream text;
    text.precision(6);
    text << value;
    return text.str();
}

// The sign changes over low, the given points (increasing, inside
// (low, high)) and high; samples gets every sample.
template <class Function>
std::vector<Bracket> signChanges(const Function &function, double low, double high,
                                 const std::vector<double> &points, std::vector<Sample> &samples) {
    std::vector<Bracket> brackets;
    samples.assign(1, Sample{low, function(low)});
    for (std::size_t i = 0; i <= points.size(); ++i) {
        const double x = i < points.size() ? points[i] : high;
        const Sample sample{x, function(x)};
        if (negative(samples.back().f) != negative(sample.f))
            brackets.push_back({samples.back(), sample});
        samples.push_back(sample);
    }
    return brackets;
}

// Every root at frequency f below the half-space shear velocity high: the
// first `wanted` exact, the others roughly.
// guess holds where the roots are expected (increasing), or nothing, and
// width how far from its guess each of the first roots may be.
std::vector<double> modeRoots(const Medium &m, double f, double low, double high,
                              const std::vector<double> &cutOff, const std::vector<double> &guess,
                              const std::vector<double> &width, std::size_t wanted) {
    const std::size_t below = static_cast<std::size_t>(
        std::lower_bound(cutOff.begin(), cutOff.end(), f) - cutOff.begin());
    const std::size_t expected = 1 + below;
    const bool nearCutOff = (below > 0 && f - cutOff[below - 1] <= cutOffTolerance * f) ||
                            (below < cutOff.size() && cutOff[below] - f <= cutOffTolerance * f);
    const auto complete = [&](std::size_t found) {
        return found == expected || (nearCutOff && found + 1 == expected);
    };
    const double omega = 2.0 * pi * f;
    const auto function = [&](double c) { return secular(m, omega, c); };
    const auto roots = [&](const std::vector<Bracket> &brackets) {
        std::vector<double> found;
        for (const Bracket &bracket : brackets) {
            const double root = rootIn(function, bracket, found.size() < wanted ? exactBits : guideBits);
            if (root < high) found.push_back(root);
        }
        return found;
    };
    // A mode asked for that lands far from where it was heading may have
    // been taken for another: where layers make the function fold, a pair
    // of roots can appear inside one bracket between two frequencies. Such
    // a frequency is searched afresh.
    const auto heading = [&](const std::vector<double> &found) {
        for (std::size_t k = 0; k < found.size() && k < wanted && k < guess.size(); ++k) {
            const double allowed = k < width.size() ? 20.0 * width[k] : 0.1 * guess[k];
            if (std::fabs(found[k] - guess[k]) > allowed) return false;
        }
        return true;
    };

    // Samples between the expected roots, and one above the last when modes
    // have been cut off since the frequency before; the modes asked for get
    // two more close around their guess, so that the refinement starts
    // narrow. Where several modes were cut off, only the part above the
    // last guess is scanned for them.
    if (guess.size() <= expected && (!guess.empty() || expected == 1)) {
        std::vector<double> points;
        for (std::size_t k = 0; k < guess.size(); ++k) {
            const double next = k + 1 < guess.size() ? guess[k + 1] : high;
            if (k < wanted && k < width.size()) {
                const double lower = k > 0 ? points.back() : low;
                const double w = std::min(width[k], 0.25 * std::min(guess[k] - lower, next - guess[k]));
                points.push_back(guess[k] - w);
                points.push_back(guess[k] + w);
            }
            if (k + 1 < guess.size()) points.push_back(0.5 * (guess[k] + guess[k + 1]));
        }
        const bool cutOffSince = !guess.empty() && guess.size() < expected;
        if (cutOffSince) points.push_back(0.5 * (guess.back() + high));
        std::vector<Sample> samples;
        const std::vector<Bracket> brackets = signChanges(function, low, high, points, samples);
        if (brackets.size() == expected) {
            std::vector<double> found = roots(brackets);
            if (heading(found)) return found;
        }
        // Where the count fails, only the stretches between samples whose
        // sign changes disagree with the roots expected there are scanned:
        // each guess inside one expects a root, and the modes cut off since
        // the frequency before are expected in the top one.
        std::vector<Bracket> repaired;
        bool resolved = true;
        const double step = (high - low) * largestStep;
        std::size_t k = 0;
        for (std::size_t i = 0; i + 1 < samples.size() && resolved; ++i) {
            const Sample &a = samples[i], &b = samples[i + 1];
            std::size_t inside = 0;
            for (; k < guess.size() && guess[k] < b.x; ++k) ++inside;
            if (i + 2 == samples.size()) inside += expected - guess.size();
            const bool change = negative(a.f) != negative(b.f);
            if (inside == (change ? 1u : 0u)) {
                if (change) repaired.push_back({a, b});
                continue;
            }
            const Scan scan = scanRoots(
                function, [&](double c) { return nextVelocity(m, omega, c, step, phaseStep); }, a.x,
                b.x);
            resolved = !scan.unresolved;
            repaired.insert(repaired.end(), scan.brackets.begin(), scan.brackets.end());
        }
        if (resolved && repaired.size() == expected) {
            std::vector<double> found = roots(repaired);
            if (heading(found)) return found;
        }
    }
    for (int level = 0; level <= refinements; ++level) {
        const double scale = std::ldexp(1.0, -level);
        const double step = (high - low) * largestStep * scale;
        const Scan scan = scanRoots(
            function, [&](double c) { return nextVelocity(m, omega, c, step, phaseStep * scale); }, low,
            high);
        if (scan.unresolved) continue;
        const std::vector<double> found = roots(scan.brackets);
        if (complete(found.size())) return found;
        if (found.size() > expected)
            throw std::runtime_error("cannot count the Rayleigh modes at " + roughly(f) +
                                     " Hz: more roots than modes cut off below it");
    }
    throw std::runtime_error("two Rayleigh modes at " + roughly(f) +
                             " Hz are too close to tell apart (expected " + std::to_string(expected) +
                             " modes below " + roughly(high) + " m/s)");
}

// The Rayleigh equation of a homogeneous half-space, (2 - x)^2 - 4 r s with
// x = c^2 / vs^2; negative below the root, positive above it up to x = 1.
double rayleighFunction(double x, double vsOverVp2) {
    const double t = 2.0 - x;
    return t * t - 4.0 * std::sqrt(1.0 - x * vsOverVp2) * std::sqrt(1.0 - x);
}

}  // namespace

double rayleighVelocity(const Layer &layer) {
    const double ratio = (layer.vs_mps * layer.vs_mps) / (layer.vp_mps * layer.vp_mps);
    // For Poisson's ratio in (-1, 0.5) the root lies in x = (0.4, 0.92); the
    // function is negative at 0.1 and 1 at x = 1.
    std::uintmax_t iterations = 200;
    const auto bracket = boost::math::tools::toms748_solve(
        [&](double x) { return rayleighFunction(x, ratio); }, 0.1, 1.0,
        boost::math::tools::eps_tolerance<double>(52), iterations);
    return layer.vs_mps * std::sqrt(0.5 * (bracket.first + bracket.second));
}

double rayleighSecular(const LayeredModel &model, double frequency_hz, double velocity_mps) {
    checkModel(model);
    return secular(mediumOf(model), 2.0 * pi * frequency_hz, velocity_mps);
}

ModalCurves rayleighDispersion(const LayeredModel &model, const std::vector<double> &frequencies_hz,
                               int modes, int threads) {
    checkModel(model);
    if (modes < 1 || modes > maxModes)
        throw std::runtime_error("the number of modes must be from 1 to " + std::to_string(maxModes));
    for (double f : frequencies_hz)
        if (!(std::isfinite(f) && f > 0.0))
            throw std::runtime_error("frequency " + roughly(f) + " Hz is not a positive number");

    const Medium m = mediumOf(model);
    double slowest = std::numeric_limits<double>::infinity();
    for (const Layer &layer : model.layers) slowest = std::min(slowest, rayleighVelocity(layer));
    // No guided mode is slower than the slowest layer's Rayleigh wave, and
    // none is faster than the half-space's shear wave (it would leak into it).
    const double low = 0.99 * slowest;
    const double high = model.layers.back().vs_mps;

    ModalCurves curves;
    curves.frequencies_hz = frequencies_hz;
    curves.velocity_mps.assign(static_cast<std::size_t>(modes),
                               std::vector<double>(frequencies_hz.size(), std::nan("")));
    if (frequencies_hz.empty()) return curves;
    const std::vector<double> cutOff = cutOffs(
        m, high, *std::max_element(frequencies_hz.begin(), frequencies_hz.end()));
    // Each frequency starts from the roots of the one before, carried on
    // along the line through the two before that where there are as many,
    // within blocks of frequencies fixed by their index alone: a block is
    // computed the same way whichever thread takes it, so the results do
    // not depend on the thread count.
    const auto block = [&](std::size_t b) {
        std::vector<double> roots, older, guess, width;
        const std::size_t end = std::min(frequencies_hz.size(), (b + 1) * followedFrequencies);
        for (std::size_t j = b * followedFrequencies; j < end; ++j) {
            guess = roots;
            width.clear();
            // Modes cut off since the frequency before have no trend yet;
            // the others keep theirs.
            const std::size_t trended = std::min(older.size(), roots.size());
            if (trended > 0 && frequencies_hz[j - 1] != frequencies_hz[j - 2]) {
                const double ratio = (frequencies_hz[j] - frequencies_hz[j - 1]) /
                                     (frequencies_hz[j - 1] - frequencies_hz[j - 2]);
                for (std::size_t k = 0; k < trended; ++k) {
                    guess[k] = roots[k] + (roots[k] - older[k]) * ratio;
                    width.push_back(0.1 * std::fabs(guess[k] - roots[k]) + 1e-7 * guess[k]);
                }
                if (!std::is_sorted(guess.begin(), guess.end()) || guess.front() <= low ||
                    guess.back() >= high) {
                    guess = roots;
                    width.clear();
                }
            }
            older = roots;
            roots = modeRoots(m, frequencies_hz[j], low, high, cutOff, guess, width,
                              static_cast<std::size_t>(modes));
            for (std::size_t k = 0; k < roots.size() && k < curves.velocity_mps.size(); ++k)
                curves.velocity_mps[k][j] = roots[k];
        }
    };
    const std::size_t blocks = (frequencies_hz.size() + followedFrequencies - 1) / followedFrequencies;
    const std::size_t workers = std::min(blocks, static_cast<std::size_t>(std::max(1, threads)));
    if (workers <= 1) {
        for (std::size_t b = 0; b < blocks; ++b) block(b);
        return curves;
    }
    std::vector<std::exception_ptr> failures(blocks);
    forEachIndex(blocks, static_cast<int>(workers), [&](std::size_t b) {
        try {
            block(b);
        } catch (...) {
            failures[b] = std::current_exception();
        }
    });
    // The error of the lowest frequency block, whatever thread met it first.
    for (const std::exception_ptr &failure : failures)
        if (failure) std::rethrow_exception(failure);
    return curves;
}

}  // namespace sorvane
