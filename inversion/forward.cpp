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

// The propagators of many waves, one array a quantity: cosh, v sinh and
// sinh / v of each wave's vertical phase in its layer, times exp(-phase)
// when the wave is evanescent (v^2 > 0), and that factor. v^2 = 1 -
// c^2 / velocity^2; cosh is cos and sinh sin when v is imaginary.
struct Propagators {
    std::vector<double> c, vs, sv, decay;
};

// The waves of one kind at one evaluation, with the arguments of their
// functions: oscillating (phase x), decaying (-x, x > 0.5) or decaying
// slowly (-x, where 1 - exp(-2x) would cancel and expm1 keeps the digits).
enum class Kind { Oscillating, Decaying, Slow };

struct Packed {
    std::vector<double> args;
    std::vector<std::size_t> which;  // the wave of each argument
    std::size_t count = 0;
};

// The five independent second-order minors each velocity carries down,
// one array a minor.
struct Minors {
    std::vector<double> x1, x2, x3, x4, x5;
};

// What evaluations of the secular function need besides the model: the
// propagators of every layer's P and S waves at every velocity (of a batch
// of count velocities, velocity j's P wave of layer i at 2i count + j, its S
// wave at (2i + 1) count + j), and the arguments
// of their sines, cosines and exponentials, which are taken together so that
// they run as vectors; then the delta-matrix vector of each velocity, which
// runs through the layers side by side with the others. Sized on first use;
// one per thread.
struct Workspace {
    Propagators waves;
    std::vector<double> v;  // |v| of each wave
    Packed kinds[3];        // by Kind
    std::vector<double> cosines, sines, values;
    std::vector<double> c2;  // per velocity
    Minors minors;
    std::vector<double> omegas, velocities;  // the points of a batch
};

// The most waves (layers' P and S waves times velocities) one batch holds.
constexpr std::size_t batchWaves = 4096;

// A count of arguments rounded up to whole vectors of the widest
// instruction set: the functions then take every vector as it is, without
// copying the last one, and the values past the count are never read.
std::size_t whole(std::size_t count) {
    return (count + 7) / 8 * 8;
}

// The propagators of the waves of one kind, from one vector call.
void propagators(Workspace &w, Kind kind) {
    const Packed &packed = w.kinds[static_cast<int>(kind)];
    const std::size_t count = packed.count;
    if (count == 0) return;
    if (kind == Kind::Oscillating) {
        sinCos(packed.args.data(), whole(count), w.cosines.data(), w.sines.data());
        Propagators &p = w.waves;
        for (std::size_t j = 0; j < count; ++j) {
            const std::size_t wave = packed.which[j];
            const double v = w.v[wave];
            p.c[wave] = w.cosines[j];
            p.vs[wave] = -v * w.sines[j];
            p.sv[wave] = w.sines[j] / v;
            p.decay[wave] = 1.0;
        }
        return;
    }
    if (kind == Kind::Decaying) {
        exps(packed.args.data(), whole(count), w.values.data());
    } else {
        expm1s(packed.args.data(), whole(count), w.values.data());
    }
    Propagators &p = w.waves;
    for (std::size_t j = 0; j < count; ++j) {
        const std::size_t wave = packed.which[j];
        const double v = w.v[wave];
        double s;  // sinh(x) exp(-x) = (1 - exp(-2x)) / 2
        if (kind == Kind::Decaying) {
            const double decay = w.values[j];
            p.decay[wave] = decay;
            s = 0.5 * (1.0 - decay * decay);
        } else {
            const double em = w.values[j];
            p.decay[wave] = 1.0 + em;
            s = -0.5 * em * (2.0 + em);
        }
        p.c[wave] = 1.0 - s;
        p.vs[wave] = v * s;
        p.sv[wave] = s / v;
    }
}

// The larger of a and b: the form the compiler turns into one instruction.
double larger(double a, double b) {
    return a > b ? a : b;
}

// The largest of five magnitudes.
double largestOf(double x1, double x2, double x3, double x4, double x5) {
    return larger(larger(larger(std::fabs(x1), std::fabs(x2)), larger(std::fabs(x3), std::fabs(x4))),
                  std::fabs(x5));
}

// The minors of count velocities carried down through one interface: from
// the top of the layer, whose P and S waves' propagators start at a and b, to the
// top of the layer below. eps is the ratio of the densities below and above,
// contrast 2 (vs above^2 - eps vs below^2). Each velocity on its own, so
// that the compiler makes vectors of the loop; the same bits as one at a
// time.
void acrossLayer(const double *__restrict ac, const double *__restrict avs, const double *__restrict asv,
                 const double *__restrict adecay, const double *__restrict bc,
                 const double *__restrict bvs, const double *__restrict bsv,
                 const double *__restrict bdecay, const double *__restrict c2, double eps,
                 double contrast, std::size_t count, double *__restrict x1, double *__restrict x2,
                 double *__restrict x3, double *__restrict x4, double *__restrict x5) {
    for (std::size_t j = 0; j < count; ++j) {
        const double p1 = bc[j] * x2[j] + bvs[j] * x3[j];
        const double p2 = bc[j] * x4[j] + bvs[j] * x5[j];
        const double p3 = bsv[j] * x2[j] + bc[j] * x3[j];
        const double p4 = bsv[j] * x4[j] + bc[j] * x5[j];
        const double q1 = ac[j] * p1 - avs[j] * p2;
        const double q2 = ac[j] * p4 - asv[j] * p3;
        const double q3 = ac[j] * p3 - avs[j] * p4;
        const double q4 = ac[j] * p2 - asv[j] * p1;
        const double eta = contrast / c2[j];
        const double ea = eps + eta, ea1 = ea - 1.0;
        const double eb = 1.0 - eta, eb1 = eb - 1.0;
        const double z = x1[j] * (adecay[j] * bdecay[j]);
        const double y1 = ea1 * z + ea * q1;
        const double y2 = ea * z + ea1 * q2;
        const double z1 = eb * z + eb1 * q1;
        const double z2 = eb1 * z + eb * q2;
        x1[j] = eb1 * y1 + eb * y2;
        x2[j] = ea * y1 + ea1 * y2;
        x3[j] = eps * q3;
        x4[j] = eps * q4;
        x5[j] = eb1 * z1 + eb * z2;
    }
}

// The secular function at each angular frequency omega[j] and phase velocity
// c[j] (0 < c <= half-space vs), j < count, into out. Each value has the
// same bits whatever the others and their number.
void secularAt(const Medium &m, const double *omega, const double *c, std::size_t count, double *out,
               Workspace &w) {
    const std::size_t n = m.vs2.size();
    const std::size_t waves = 2 * (n - 1);
    // A batch's buffers grow with its waves; a model of many layers with
    // many modes is taken a part at a time, so that they stay small.
    const std::size_t most = std::max<std::size_t>(1, batchWaves / std::max<std::size_t>(1, waves));
    if (count > most) {
        for (std::size_t from = 0; from < count; from += most)
            secularAt(m, omega + from, c + from, std::min(most, count - from), out + from, w);
        return;
    }
    const std::size_t total = waves * count;
    Propagators &p = w.waves;
    if (p.c.size() < total) {
        for (auto *buffer : {&p.c, &p.vs, &p.sv, &p.decay, &w.v}) buffer->resize(total);
        for (auto *buffer : {&w.cosines, &w.sines, &w.values}) buffer->resize(whole(total));
        for (Packed &kind : w.kinds) {
            kind.args.resize(whole(total));
            kind.which.resize(total);
        }
    }
    Minors &x = w.minors;
    if (w.c2.size() < count) {
        w.c2.resize(count);
        for (auto *minor : {&x.x1, &x.x2, &x.x3, &x.x4, &x.x5}) minor->resize(count);
    }
    // Packed through local pointers and counts, which stay in registers:
    // stores through the buffers would otherwise oblige the compiler to
    // reload every count.
    double *oscillatingArgs = w.kinds[0].args.data(), *decayingArgs = w.kinds[1].args.data(),
           *slowArgs = w.kinds[2].args.data();
    std::size_t *oscillatingWaves = w.kinds[0].which.data(), *decayingWaves = w.kinds[1].which.data(),
                *slowWaves = w.kinds[2].which.data();
    std::size_t oscillating = 0, decaying = 0, slow = 0;
    double *vertical = w.v.data();
    for (std::size_t j = 0; j < count; ++j) {
        const double c2 = c[j] * c[j];
        const double k = omega[j] / c[j];
        w.c2[j] = c2;
        for (std::size_t i = 0; i + 1 < n; ++i) {
            const double kh = k * m.thickness[i];
            for (std::size_t sOrP = 0; sOrP < 2; ++sOrP) {
                const std::size_t wave = (2 * i + sOrP) * count + j;
                const double v2 = 1.0 - c2 * (sOrP == 0 ? m.slownessP2[i] : m.slownessS2[i]);
                if (v2 > 0.0) {
                    const double v = std::sqrt(v2);
                    const double arg = kh * v;
                    vertical[wave] = v;
                    if (arg > 0.5) {
                        decayingArgs[decaying] = -arg;
                        decayingWaves[decaying++] = wave;
                    } else {
                        slowArgs[slow] = -arg;
                        slowWaves[slow++] = wave;
                    }
                } else if (v2 < 0.0) {
                    const double v = std::sqrt(-v2);
                    vertical[wave] = v;
                    oscillatingArgs[oscillating] = kh * v;
                    oscillatingWaves[oscillating++] = wave;
                } else {
                    p.c[wave] = 1.0;
                    p.vs[wave] = 0.0;
                    p.sv[wave] = kh;
                    p.decay[wave] = 1.0;
                }
            }
        }
        const double t = 2.0 - c2 * m.slownessS2[0];
        x.x1[j] = 2.0 * t;
        x.x2[j] = -t * t;
        x.x3[j] = 0.0;
        x.x4[j] = 0.0;
        x.x5[j] = -4.0;
    }
    w.kinds[0].count = oscillating;
    w.kinds[1].count = decaying;
    w.kinds[2].count = slow;
    for (Kind kind : {Kind::Oscillating, Kind::Decaying, Kind::Slow}) propagators(w, kind);

    for (std::size_t i = 0; i + 1 < n; ++i) {
        const std::size_t a = 2 * i * count, b = a + count;
        const double eps = m.densityRatio[i];
        acrossLayer(&p.c[a], &p.vs[a], &p.sv[a], &p.decay[a], &p.c[b], &p.vs[b], &p.sv[b], &p.decay[b],
                    w.c2.data(), eps, 2.0 * (m.vs2[i] - eps * m.vs2[i + 1]), count, x.x1.data(),
                    x.x2.data(), x.x3.data(), x.x4.data(), x.x5.data());
        // Rescaled by a power of two only when far from 1: a scale that
        // changed with c at every layer would put kinks into the function
        // and slow down the root refinement.
        for (std::size_t j = 0; j < count; ++j) {
            const double largest = largestOf(x.x1[j], x.x2[j], x.x3[j], x.x4[j], x.x5[j]);
            if (largest > 0x1p300 || (largest < 0x1p-300 && largest > 0.0)) {
                const int exponent = std::ilogb(largest);
                for (auto *minor : {&x.x1, &x.x2, &x.x3, &x.x4, &x.x5})
                    (*minor)[j] = std::scalbn((*minor)[j], -exponent);
            }
        }
    }
    for (std::size_t j = 0; j < count; ++j) {
        const double r = std::sqrt(std::max(0.0, 1.0 - w.c2[j] * m.slownessP2[n - 1]));
        const double s = std::sqrt(std::max(0.0, 1.0 - w.c2[j] * m.slownessS2[n - 1]));
        out[j] = x.x2[j] + s * x.x3[j] - r * (x.x4[j] + s * x.x5[j]);
    }
}

double secular(const Medium &m, double omega, double c, Workspace &w) {
    double value;
    secularAt(m, &omega, &c, 1, &value, w);
    return value;
}

// The secular function at one angular frequency and several velocities,
// and at one velocity and several frequencies (Hz).
void secularOverVelocities(const Medium &m, double omega, const double *c, std::size_t count,
                           double *out, Workspace &w) {
    w.omegas.assign(count, omega);
    secularAt(m, w.omegas.data(), c, count, out, w);
}

void secularOverFrequencies(const Medium &m, const double *f, std::size_t count, double c, double *out,
                            Workspace &w) {
    w.omegas.resize(count);
    for (std::size_t j = 0; j < count; ++j) w.omegas[j] = 2.0 * pi * f[j];
    w.velocities.assign(count, c);
    secularAt(m, w.omegas.data(), w.velocities.data(), count, out, w);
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

// The precision of the modes asked for.
constexpr int exactBits = 42;

// Where the chord through a bracket's ends crosses zero, or its middle
// should that fall outside.
double chord(const Bracket &bracket) {
    const Sample &a = bracket.a, &b = bracket.b;
    const double x = a.x - a.f * (b.x - a.x) / (b.f - a.f);
    return x >= a.x && x <= b.x ? x : 0.5 * (a.x + b.x);
}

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
// values(x, count, f) takes the function at several points at once: the
// points do not depend on the function, so a batch of them is laid out
// ahead and evaluated together.
template <class Function, class Values, class Next>
Scan scanRoots(const Function &function, const Values &values, const Next &next, double lo, double hi) {
    constexpr std::size_t batch = 8;
    Scan scan;
    double xs[batch], fs[batch];
    Sample before, last;
    std::size_t taken = 0;  // points laid out, lo the first
    std::size_t index = 0;  // points looked at
    double x = lo;
    for (bool more = true; more;) {
        std::size_t count = 0;
        for (; count < batch && more; ++count) {
            if (taken > 0) {
                if (taken > sampleLimit)
                    throw std::runtime_error("the Rayleigh root search needs more than " +
                                             std::to_string(sampleLimit) +
                                             " samples: the frequency is too high for these layers");
                x = std::min(hi, next(x));
            }
            xs[count] = x;
            ++taken;
            more = x < hi;
        }
        values(xs, count, fs);
        for (std::size_t j = 0; j < count; ++j, ++index) {
            const Sample sample{xs[j], fs[j]};
            if (index == 0) {
                before = last = sample;
                continue;
            }
            if (negative(last.f) != negative(sample.f)) {
                scan.brackets.push_back({last, sample});
            } else if (index > 1 && negative(before.f) == negative(last.f) &&
                       std::fabs(last.f) < std::fabs(before.f) &&
                       std::fabs(last.f) <= std::fabs(sample.f)) {
                splitDip(function, before, last, sample, scan);
            }
            before = last;
            last = sample;
        }
    }
    return scan;
}

// How far each layer's vertical phase omega h sqrt(1/v^2 - 1/c^2) may grow
// between two samples of a velocity scan, as a change of its vertical
// slowness, at angular frequency omega.
std::vector<double> slownessSteps(const Medium &m, double omega, double phase) {
    std::vector<double> steps;
    for (std::size_t i = 0; i + 1 < m.vs2.size(); ++i) steps.push_back(phase / (omega * m.thickness[i]));
    return steps;
}

// The next velocity to sample after c: at most step further, and no
// layer's vertical slowness changes by more than its slownessSteps. The
// nearest velocity any wave allows is the one of the largest limit below.
double nextVelocity(const Medium &m, const std::vector<double> &slownessStep, double c, double step) {
    const double p2 = 1.0 / (c * c);
    double widest = 0.0;
    for (std::size_t i = 0; i + 1 < m.vs2.size(); ++i) {
        const double dq = slownessStep[i];
        for (const double slowness2 : {m.slownessP2[i], m.slownessS2[i]}) {
            const double q = slowness2 > p2 ? std::sqrt(slowness2 - p2) : 0.0;
            const double limit = slowness2 - (q + dq) * (q + dq);
            if (limit > widest) widest = limit;
        }
    }
    return widest > 0.0 ? std::min(c + step, 1.0 / std::sqrt(widest)) : c + step;
}

// Frequencies (Hz, increasing, up to the highest of the given ones, which
// are increasing) where a mode is cut off: the secular function at the
// half-space shear velocity changes sign there. Below the first only the
// fundamental exists; each adds one mode. They only count the modes at the
// given frequencies, so a cut-off is refined only where one of those lies
// in or next to its bracket; elsewhere the bracket's middle counts the
// same.
std::vector<double> cutOffs(const Medium &m, double vs, const std::vector<double> &given, Workspace &w) {
    const double fmax = given.back();
    // The vertical phases grow linearly with frequency at a fixed velocity.
    double rate = 0.0;  // largest phase per Hz
    const double p2 = 1.0 / (vs * vs);
    for (std::size_t i = 0; i + 1 < m.vs2.size(); ++i)
        for (const double slowness2 : {m.slownessP2[i], m.slownessS2[i]})
            if (slowness2 > p2)
                rate = std::max(rate, 2.0 * pi * m.thickness[i] * std::sqrt(slowness2 - p2));
    const double step = std::min(fmax * largestStep, rate > 0.0 ? 0.25 * phaseStep / rate : fmax);
    const auto function = [&](double f) { return secular(m, 2.0 * pi * f, vs, w); };
    const auto values = [&](const double *f, std::size_t count, double *out) {
        secularOverFrequencies(m, f, count, vs, out, w);
    };
    const Scan scan = scanRoots(
        function, values, [&](double f) { return f + step; }, 0.0, fmax);
    if (scan.unresolved) throw std::runtime_error("two Rayleigh modes are cut off too close together");
    std::vector<double> frequencies;
    for (const Bracket &bracket : scan.brackets) {
        const double margin = 2.0 * cutOffTolerance * bracket.b.x;
        const auto next = std::lower_bound(given.begin(), given.end(), bracket.a.x - margin);
        const bool counts = next != given.end() && *next <= bracket.b.x + margin;
        frequencies.push_back(counts ? rootIn(function, bracket, exactBits)
                                     : 0.5 * (bracket.a.x + bracket.b.x));
    }
    return frequencies;
}

std::string roughly(double value) {
    std::ostringstream text;
    text.precision(6);
    text << value;
    return text.str();
}

// The buffers of one thread's root searches, kept from one frequency to
// the next.
struct Scratch {
    std::vector<double> points, xs, fs, chordPoints, chordValues;
    std::vector<Sample> samples;
    std::vector<Bracket> brackets;
};

// The sign changes over low, scratch.points (increasing, inside (low,
// high)) and high, into scratch.brackets; scratch.samples gets every sample.
template <class Values>
void signChanges(const Values &values, double low, double high, Scratch &scratch) {
    std::vector<double> &xs = scratch.xs, &fs = scratch.fs;
    xs.resize(scratch.points.size() + 2);
    fs.resize(xs.size());
    xs.front() = low;
    std::copy(scratch.points.begin(), scratch.points.end(), xs.begin() + 1);
    xs.back() = high;
    values(xs.data(), xs.size(), fs.data());
    std::vector<Bracket> &brackets = scratch.brackets;
    std::vector<Sample> &samples = scratch.samples;
    brackets.clear();
    samples.assign(1, Sample{low, fs.front()});
    for (std::size_t i = 1; i < xs.size(); ++i) {
        const Sample sample{xs[i], fs[i]};
        if (negative(samples.back().f) != negative(sample.f))
            brackets.push_back({samples.back(), sample});
        samples.push_back(sample);
    }
}

// Every root at frequency f below the half-space shear velocity high: the
// first `wanted` exact, the others roughly.
// guess holds where the roots are expected (increasing), or nothing, and
// width how far from its guess each of the first roots may be.
std::vector<double> modeRoots(const Medium &m, double f, double low, double high,
                              const std::vector<double> &cutOff, const std::vector<double> &guess,
                              const std::vector<double> &width, std::size_t wanted, Workspace &work,
                              Scratch &scratch) {
    const std::size_t below = static_cast<std::size_t>(
        std::lower_bound(cutOff.begin(), cutOff.end(), f) - cutOff.begin());
    const std::size_t expected = 1 + below;
    const bool nearCutOff = (below > 0 && f - cutOff[below - 1] <= cutOffTolerance * f) ||
                            (below < cutOff.size() && cutOff[below] - f <= cutOffTolerance * f);
    const auto complete = [&](std::size_t found) {
        return found == expected || (nearCutOff && found + 1 == expected);
    };
    const double omega = 2.0 * pi * f;
    const auto function = [&](double c) { return secular(m, omega, c, work); };
    const auto values = [&](const double *c, std::size_t count, double *out) {
        secularOverVelocities(m, omega, c, count, out, work);
    };
    // The modes asked for are refined one by one; the others only guide
    // the search at the next frequency, and take one step of false
    // position each, evaluated together, then the chord of what is left.
    std::vector<double> &chordPoints = scratch.chordPoints, &chordValues = scratch.chordValues;
    const auto roots = [&](const std::vector<Bracket> &brackets) {
        std::vector<double> found;
        std::size_t exact = 0;
        for (; exact < brackets.size() && found.size() < wanted; ++exact) {
            const double root = rootIn(function, brackets[exact], exactBits);
            if (root < high) found.push_back(root);
        }
        chordPoints.clear();
        for (std::size_t b = exact; b < brackets.size(); ++b) chordPoints.push_back(chord(brackets[b]));
        chordValues.resize(chordPoints.size());
        values(chordPoints.data(), chordPoints.size(), chordValues.data());
        for (std::size_t b = exact; b < brackets.size(); ++b) {
            const Bracket &bracket = brackets[b];
            const Sample middle{chordPoints[b - exact], chordValues[b - exact]};
            const double root = middle.f == 0.0 ? middle.x
                                : negative(middle.f) == negative(bracket.a.f)
                                    ? chord({middle, bracket.b})
                                    : chord({bracket.a, middle});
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
        std::vector<double> &points = scratch.points;
        points.clear();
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
        signChanges(values, low, high, scratch);
        const std::vector<Bracket> &brackets = scratch.brackets;
        const std::vector<Sample> &samples = scratch.samples;
        if (brackets.size() == expected) {
            std::vector<double> found = roots(brackets);
            if (heading(found)) return found;
        }
        // Where the count fails, only the stretches between samples whose
        // sign changes disagree with the roots expected there are scanned:
        // each guess inside one expects a root, and the modes cut off since
        // the frequency before are expected in the top one.
        std::vector<Bracket> repaired;
        std::vector<double> repairSteps;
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
            if (repairSteps.empty()) repairSteps = slownessSteps(m, omega, phaseStep);
            const Scan scan = scanRoots(
                function, values, [&](double c) { return nextVelocity(m, repairSteps, c, step); }, a.x,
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
        const std::vector<double> steps = slownessSteps(m, omega, phaseStep * scale);
        const Scan scan = scanRoots(
            function, values, [&](double c) { return nextVelocity(m, steps, c, step); }, low, high);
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
    Workspace w;
    return secular(mediumOf(model), 2.0 * pi * frequency_hz, velocity_mps, w);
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
    Workspace w;
    std::vector<double> sorted = frequencies_hz;
    std::sort(sorted.begin(), sorted.end());
    const std::vector<double> cutOff = cutOffs(m, high, sorted, w);
    // Each frequency starts from the roots of the one before, carried on
    // along the line through the two before that where there are as many,
    // within blocks of frequencies fixed by their index alone: a block is
    // computed the same way whichever thread takes it, so the results do
    // not depend on the thread count.
    const auto block = [&](std::size_t b) {
        std::vector<double> roots, older, guess, width;
        Workspace work;
        Scratch scratch;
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
                              static_cast<std::size_t>(modes), work, scratch);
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
