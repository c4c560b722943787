// The fundamental-mode dispersion curve: one phase velocity per spectrum bin
// with its half-power bounds, its coherence and the places where the array
// cannot resolve it.
//
// At every bin the stack amplitude |sum of unit phasors x exp(i w x s)| / N is
// scanned over slowness s = 1 / v (its lobes are equally wide in slowness,
// 1 / (f x array length)), with a few samples per lobe so that no lobe falls
// between two samples. The local maxima of every bin are the candidates; the
// curve is the path through them that collects the most stack amplitude over
// the band, less a cost for every velocity jump beyond what smooth dispersion
// allows. The strongest event of a single bin can be a spatial-alias ghost or
// a higher mode; a ghost or a higher mode that the path could only reach by a
// jump, and that is not clearly stronger over many bins, does not take the
// path. Only the peaks on the path are refined (Brent's search) and measured.
// The flags then say where a point cannot be trusted as it stands: the
// array cannot resolve it, an alias ghost stacks as high, or the path has
// left the slowest event for a faster one.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <new>
#include <thread>

#include "analysis/analysis.h"

namespace sorvane {

namespace {

// Scan samples per main-lobe width 1 / (f x length) in slowness: the main
// lobe spans 8 samples between its nulls and half-power points are 3.5
// samples apart, so no lobe is missed.
const double scanSamplesPerLobe = 4.0;
// Bounds the scan where the velocity range or the array is extreme.
const std::size_t maxScanSamples = 8192;
// The strongest local maxima of a bin that take part in the ridge search.
const std::size_t maxCandidates = 8;
// Ridge cost: a jump of |ln(v2 / v1)| beyond the allowance of smooth
// dispersion, |d ln v| <= jumpAllowance x |d ln f|, costs jumpCost per unit.
const double jumpAllowance = 1.0;
const double jumpCost = 2.0;
// How far back (in bins) a ridge may bridge bins without a point.
const std::size_t maxGap = 24;
// A maximum on the slow end of the scan (vmin) counts this much of its
// amplitude in the ridge search where a maximum inside the window reaches
// that much: at high frequencies that end collects aliased energy in every
// bin, a level path that would otherwise outweigh a real ridge inside the
// window. Far above everything inside, it is a wave beyond the window and
// the rest its sidelobes.
const double slowEndWeight = 0.5;
// Another maximum of a bin is an alias ghost that competes with the pick
// when the array response repeats the picked wave there at ghostResponse
// or more and the stack there reaches ghostLevel of the peak.
const double ghostResponse = 0.7;
const double ghostLevel = 0.8;
const double aliasWeight = 0.5;
// Between two neighbouring unflagged points, a step of |ln(v2 / v1)| beyond
// modeJumpAllowance x |ln(f2 / f1)| by more than modeJumpStep, that takes
// each peak out of the other's half-power bounds, is a jump of the ridge to
// another event; runs of fewer than minModeRun points between
// jumps are excursions.
const double modeJumpAllowance = 1.0;
const double modeJumpStep = 0.04;
const std::size_t minModeRun = 5;
// A peak whose half-power bounds span more than this share of its velocity
// is too broad to resolve, whatever the array length says: near the source
// and at wavelengths above about half the array the main lobe widens and
// the peak drifts low by several per cent.
const double broadPeak = 0.4;
// Peaks and half-power bounds are found to this velocity, m/s, in at most
// maxSteps steps (the tolerance is out of reach for extreme limits).
const double velocityTolerance = 0.01;
const int maxSteps = 100;
// Bins times traces whose work costs about as much as one more thread (a
// bin's scan and a point's measurement cost some hundreds of sine and cosine
// pairs per trace).
const std::size_t binTracesPerThread = 64;
// Neighbouring bins whose unit phasors one worker gathers at a time.
const std::size_t gatherBlock = 64;

// Room for count values of a type T that needs no destructor, made one by
// one (placement new) before they are read: nothing is filled in advance.
template <class T>
struct Room {
    explicit Room(std::size_t n) : data(std::allocator<T>().allocate(n)), count(n) {}
    ~Room() { std::allocator<T>().deallocate(data, count); }
    Room(const Room &) = delete;
    Room &operator=(const Room &) = delete;
    T *data;
    std::size_t count;
};

// The values of one bin inside a Room that holds those of all bins.
template <class T>
struct Values {
    const T *first = nullptr;
    std::size_t count = 0;
    std::size_t size() const { return count; }
    const T &operator[](std::size_t i) const { return first[i]; }
    const T *begin() const { return first; }
    const T *end() const { return first + count; }
};

// One bin of the spectra: the unit phasors of the traces that carry energy
// there and have a usable offset.
struct Bin {
    double frequency = 0.0;  // Hz
    double omega = 0.0;      // rad/s
    Values<std::complex<double>> unit;
    Values<double> offsets;  // m
};

// Calls add(t, cos, sin) for t = 0 .. offsets.size() - 1 in order, with the
// cosine and sine of omega x offsets[t] x slowness; the phase factors are
// worked out a block at a time on the stack.
template <class Add>
void eachPhaseFactor(double omega, const Values<double> &offsets, double slowness, Add add) {
    constexpr std::size_t block = 64;
    double phases[block], cosines[block], sines[block];
    for (std::size_t first = 0; first < offsets.size(); first += block) {
        const std::size_t count = std::min(block, offsets.size() - first);
        for (std::size_t i = 0; i < count; ++i) phases[i] = omega * offsets[first + i] * slowness;
        sinCos(phases, count, cosines, sines);
        for (std::size_t i = 0; i < count; ++i) add(first + i, cosines[i], sines[i]);
    }
}

// |sum u_t exp(i omega x_t s)| / N at slowness s (s/m).
double stackAt(const Bin &bin, double slowness) {
    std::complex<double> sum(0.0, 0.0);
    eachPhaseFactor(bin.omega, bin.offsets, slowness, [&](std::size_t t, double c, double s) {
        sum += bin.unit[t] * std::complex<double>(c, s);
    });
    return std::abs(sum) / static_cast<double>(bin.unit.size());
}

// |sum exp(i omega x_t shift)| / N: what a lone plane wave stacks to at
// shift s/m from its own slowness. It is 1 at the wave and, on a uniform
// line of spacing d, at every alias shift k / (f d).
double arrayResponse(const Bin &bin, double shift) {
    std::complex<double> sum(0.0, 0.0);
    eachPhaseFactor(bin.omega, bin.offsets, shift,
                    [&](std::size_t, double c, double s) { sum += std::complex<double>(c, s); });
    return std::abs(sum) / static_cast<double>(bin.offsets.size());
}

// An even slowness grid over the window: sample j at first + j x step,
// j = 0 .. last, with scanSamplesPerLobe samples per main-lobe width.
struct ScanGrid {
    double first = 0.0;  // s/m
    double step = 0.0;   // s/m
    std::size_t last = 0;
    double slowness(std::size_t j) const { return first + step * static_cast<double>(j); }
};

ScanGrid scanGrid(const Bin &bin, double smin, double smax, double length) {
    const double lobes = std::ceil((smax - smin) * bin.frequency * length * scanSamplesPerLobe);
    ScanGrid grid;
    grid.last = maxScanSamples - 1;
    if (lobes < static_cast<double>(grid.last))
        grid.last = lobes > 2.0 ? static_cast<std::size_t>(lobes) : 2;
    grid.first = smin;
    grid.step = (smax - smin) / static_cast<double>(grid.last);
    return grid;
}

// The stack at every grid sample. Each trace's phasor advances by a fixed
// rotation from one sample to the next, so the scan needs two sine/cosine
// pairs per trace, not one per sample.
std::vector<double> scanStack(const Bin &bin, const ScanGrid &grid) {
    const std::size_t n = bin.unit.size();
    std::vector<double> phases(2 * n), cosines(2 * n), sines(2 * n);
    for (std::size_t t = 0; t < n; ++t) {
        phases[t] = bin.omega * bin.offsets[t] * grid.first;
        phases[n + t] = bin.omega * bin.offsets[t] * grid.step;
    }
    sinCos(phases.data(), 2 * n, cosines.data(), sines.data());
    std::vector<double> re(n), im(n), stepRe(n), stepIm(n);
    for (std::size_t t = 0; t < n; ++t) {
        const std::complex<double> p = bin.unit[t] * std::complex<double>(cosines[t], sines[t]);
        re[t] = p.real();
        im[t] = p.imag();
        stepRe[t] = cosines[n + t];
        stepIm[t] = sines[n + t];
    }
    std::vector<double> amplitude(grid.last + 1);
    // Four samples at a time: each sample's sums still add the traces in
    // order, but the four chains of additions run side by side.
    std::size_t j = 0;
    for (; j + 4 <= grid.last + 1; j += 4) {
        double re0 = 0.0, im0 = 0.0, re1 = 0.0, im1 = 0.0;
        double re2 = 0.0, im2 = 0.0, re3 = 0.0, im3 = 0.0;
        for (std::size_t t = 0; t < n; ++t) {
            const double cr = stepRe[t], ci = stepIm[t];
            double r = re[t], i = im[t];
            // Adds the phasor to one sample's sums, then turns it to the next.
            const auto addAndTurn = [&](double &sumRe, double &sumIm) {
                sumRe += r;
                sumIm += i;
                const double next = r * cr - i * ci;
                i = r * ci + i * cr;
                r = next;
            };
            addAndTurn(re0, im0);
            addAndTurn(re1, im1);
            addAndTurn(re2, im2);
            addAndTurn(re3, im3);
            re[t] = r;
            im[t] = i;
        }
        const double count = static_cast<double>(n);
        amplitude[j] = std::sqrt(re0 * re0 + im0 * im0) / count;
        amplitude[j + 1] = std::sqrt(re1 * re1 + im1 * im1) / count;
        amplitude[j + 2] = std::sqrt(re2 * re2 + im2 * im2) / count;
        amplitude[j + 3] = std::sqrt(re3 * re3 + im3 * im3) / count;
    }
    for (; j <= grid.last; ++j) {
        double sumRe = 0.0, sumIm = 0.0;
        for (std::size_t t = 0; t < n; ++t) {
            sumRe += re[t];
            sumIm += im[t];
            const double nextRe = re[t] * stepRe[t] - im[t] * stepIm[t];
            im[t] = re[t] * stepIm[t] + im[t] * stepRe[t];
            re[t] = nextRe;
        }
        amplitude[j] = std::sqrt(sumRe * sumRe + sumIm * sumIm) / static_cast<double>(n);
    }
    return amplitude;
}

struct Candidate {
    std::size_t index = 0;     // scan sample
    double slowness = 0.0;     // s/m, parabola through the three samples
    double logSlowness = 0.0;  // its logarithm, for the ridge search
    double amplitude = 0.0;    // of the sample
    double weight = 0.0;       // what it adds to a ridge
    bool atEnd = false;        // on an end of the scan: the peak may lie beyond
};

// Local maxima at or above floor, the strongest first, at most maxCandidates.
// A maximum at an end of the scan counts: the peak may lie beyond the window.
std::vector<Candidate> localMaxima(const ScanGrid &grid, const std::vector<double> &a, double floor) {
    const std::size_t last = grid.last;
    std::vector<Candidate> found;
    for (std::size_t j = 0; j <= last; ++j) {
        const bool rises = j == 0 || a[j] > a[j - 1];
        const bool falls = j == last || a[j] >= a[j + 1];
        if (!rises || !falls || !(a[j] >= floor)) continue;
        double offset = 0.0;
        if (j > 0 && j < last) {
            const double curvature = a[j - 1] - 2.0 * a[j] + a[j + 1];
            if (curvature < 0.0) offset = 0.5 * (a[j - 1] - a[j + 1]) / curvature;
        }
        const double slowness = grid.slowness(j) + offset * grid.step;
        found.push_back({j, slowness, portableLog(slowness), a[j], a[j], j == 0 || j == last});
    }
    double interior = 0.0;
    for (const Candidate &c : found)
        if (!c.atEnd) interior = std::max(interior, c.amplitude);
    for (Candidate &c : found)
        if (c.index == last && interior >= slowEndWeight * c.amplitude)
            c.weight = slowEndWeight * c.amplitude;
    std::sort(found.begin(), found.end(),
              [](const Candidate &x, const Candidate &y) { return x.amplitude > y.amplitude; });
    if (found.size() > maxCandidates) found.resize(maxCandidates);
    return found;
}

// Two maxima of a bin that are each other's alias (the array response at
// their distance is ghostResponse or more, outside a main lobe) and stack
// alike cannot be told apart in this bin; each adds less to a ridge, so
// that a ridge is not drawn along a long chain of alias ghosts.
void weighAliases(const Bin &bin, std::vector<Candidate> &candidates, double length) {
    const double lobe = 1.0 / (bin.frequency * length);
    std::vector<bool> ambiguous(candidates.size(), false);
    for (std::size_t a = 0; a < candidates.size(); ++a)
        for (std::size_t b = a + 1; b < candidates.size(); ++b) {
            const Candidate &x = candidates[a], &y = candidates[b];
            if (std::fabs(x.slowness - y.slowness) > lobe &&
                std::min(x.amplitude, y.amplitude) >= ghostLevel * std::max(x.amplitude, y.amplitude) &&
                arrayResponse(bin, x.slowness - y.slowness) >= ghostResponse)
                ambiguous[a] = ambiguous[b] = true;
        }
    for (std::size_t c = 0; c < candidates.size(); ++c)
        if (ambiguous[c]) candidates[c].weight *= aliasWeight;
}

// Arguments are ln f and ln s.
double jumpPenalty(double logF1, double logS1, double logF2, double logS2) {
    const double jump = std::fabs(logS2 - logS1) - jumpAllowance * std::fabs(logF2 - logF1);
    return jump > 0.0 ? jumpCost * jump : 0.0;
}

// The path through the candidates with the largest sum of amplitudes less
// the jump penalties. A bin may be left without a point; the path may start
// and end anywhere. Returns one candidate index per bin, -1 for none.
// awaitBin(i) returns once the candidates of bin i are there, or false when
// they never will be (the search then ends with no path).
template <class AwaitBin>
std::vector<int> strongestRidge(const std::vector<Bin> &bins,
                                const std::vector<Values<Candidate>> &candidates, AwaitBin awaitBin) {
    const std::size_t count = bins.size();
    const double none = -std::numeric_limits<double>::infinity();
    // Candidate c of bin i in slot i x maxCandidates + c of flat tables; a
    // slot without a candidate keeps the score `none`, which no link takes.
    const std::size_t slots = maxCandidates;
    std::vector<double> score(count * slots, none), logSlowness(count * slots, 0.0);
    // Where the best path to each slot comes from: (bin, candidate), -1 for its start.
    std::vector<std::pair<std::size_t, int>> from(count * slots, {0, -1});
    // The highest score of each bin: a bin whose best cannot beat the best
    // link so far is passed over whole. Scores add up along a path, so the
    // bins further back mostly are.
    std::vector<double> binBest(count, none);
    double best = none;
    std::pair<std::size_t, int> end(0, -1);
    std::vector<double> logFrequency;
    for (const Bin &bin : bins) logFrequency.push_back(portableLog(bin.frequency));
    for (std::size_t i = 0; i < count; ++i) {
        if (!awaitBin(i)) return std::vector<int>(count, -1);
        const Values<Candidate> &here = candidates[i];
        for (std::size_t c = 0; c < here.size() && c < slots; ++c) {
            double value = 0.0;
            std::pair<std::size_t, int> link(0, -1);
            for (std::size_t back = 1; back <= maxGap && back <= i; ++back) {
                const std::size_t p = i - back;
                // The penalty is never negative: a score no higher than the
                // best link so far cannot beat it.
                if (!(binBest[p] > value)) continue;
                // The links from all slots of the bin at once, then compared
                // in slot order without a branch.
                double linked[slots];
                for (std::size_t q = 0; q < slots; ++q)
                    linked[q] = score[p * slots + q] - jumpPenalty(logFrequency[p],
                                                                   logSlowness[p * slots + q],
                                                                   logFrequency[i], here[c].logSlowness);
                int taken = -1;
                for (std::size_t q = 0; q < slots; ++q) {
                    const bool better = linked[q] > value;
                    value = better ? linked[q] : value;
                    taken = better ? static_cast<int>(q) : taken;
                }
                if (taken >= 0) link = {p, taken};
            }
            const double total = value + here[c].weight;
            score[i * slots + c] = total;
            logSlowness[i * slots + c] = here[c].logSlowness;
            from[i * slots + c] = link;
            if (total > binBest[i]) binBest[i] = total;
            if (total > best) {
                best = total;
                end = {i, static_cast<int>(c)};
            }
        }
    }
    std::vector<int> chosen(count, -1);
    if (best == none) return chosen;
    for (std::pair<std::size_t, int> at = end; at.second >= 0;
         at = from[at.first * slots + static_cast<std::size_t>(at.second)])
        chosen[at.first] = at.second;
    return chosen;
}

// Brent's search (parabolic steps, golden-section steps where a parabola
// is not trusted) for the maximum of the stack on [low, high] (s/m), to
// velocityTolerance; start is a first guess inside. Returns the slowness;
// amplitude receives its value.
double refinePeak(const Bin &bin, double low, double high, double start, double &amplitude) {
    const double golden = 0.5 * (3.0 - std::sqrt(5.0));
    const double tolerance = 0.25 * velocityTolerance * start * start;
    double a = low, b = high;
    double x = std::min(std::max(start, a), b), w = x, v = x;
    double fx = stackAt(bin, x), fw = fx, fv = fx;
    double step = 0.0, previous = 0.0;
    for (int n = 0; n < maxSteps; ++n) {
        const double middle = 0.5 * (a + b);
        if (std::fabs(x - middle) <= 2.0 * tolerance - 0.5 * (b - a)) break;
        bool parabolic = false;
        if (std::fabs(previous) > tolerance) {
            const double r = (x - w) * (fv - fx), q0 = (x - v) * (fw - fx);
            double p = (x - v) * q0 - (x - w) * r, q = 2.0 * (q0 - r);
            if (q > 0.0) p = -p;
            q = std::fabs(q);
            if (std::fabs(p) < std::fabs(0.5 * q * previous) && p > q * (a - x) && p < q * (b - x)) {
                previous = step;
                step = p / q;
                parabolic = true;
                const double u = x + step;
                if (u - a < 2.0 * tolerance || b - u < 2.0 * tolerance)
                    step = middle > x ? tolerance : -tolerance;
            }
        }
        if (!parabolic) {
            previous = x >= middle ? a - x : b - x;
            step = golden * previous;
        }
        const double u = std::fabs(step) >= tolerance ? x + step
                                                      : x + (step > 0.0 ? tolerance : -tolerance);
        const double fu = stackAt(bin, u);
        if (fu >= fx) {
            (u >= x ? a : b) = x;
            v = w, fv = fw, w = x, fw = fx, x = u, fx = fu;
        } else {
            (u < x ? a : b) = u;
            if (fu >= fw || w == x) {
                v = w, fv = fw, w = u, fw = fu;
            } else if (fu >= fv || v == x || v == w) {
                v = u, fv = fu;
            }
        }
    }
    amplitude = fx;
    return x;
}

// The slowness between below (stack under level there) and above (at or
// over it) where the stack crosses level: false position with the Illinois
// halving, which keeps both ends of the bracket moving, to velocityTolerance.
double crossing(const Bin &bin, double below, double belowValue, double above, double aboveValue,
                double level) {
    double fBelow = belowValue - level, fAbove = aboveValue - level;
    int kept = 0;  // which end stayed the last time: -1 below, +1 above
    for (int n = 0; n < maxSteps && std::fabs(above - below) > velocityTolerance * above * above; ++n) {
        double x = (below * fAbove - above * fBelow) / (fAbove - fBelow);
        if (!(x > std::min(below, above) && x < std::max(below, above))) x = 0.5 * (below + above);
        const double fx = stackAt(bin, x) - level;
        if (fx < 0.0) {
            below = x, fBelow = fx;
            if (kept == 1) fAbove *= 0.5;
            kept = 1;
        } else {
            above = x, fAbove = fx;
            if (kept == -1) fBelow *= 0.5;
            kept = -1;
        }
    }
    return 0.5 * (below + above);
}

// Walks the grid from the peak towards one end (direction -1 or +1) to the
// first sample under level, then closes in on the crossing. Returns the
// slowness of the bound; edge is set when the stack stays at or over level
// up to the window's end.
double halfPowerBound(const Bin &bin, const ScanGrid &grid, double peak, double level, int direction,
                      bool &edge) {
    const std::size_t last = grid.last;
    double above = peak, aboveValue = level * std::sqrt(2.0);
    // The sample next to the peak on the walking side.
    const double position = (peak - grid.first) / grid.step;
    std::ptrdiff_t j = direction < 0 ? static_cast<std::ptrdiff_t>(std::floor(position))
                                     : static_cast<std::ptrdiff_t>(std::ceil(position));
    j = std::min(std::max<std::ptrdiff_t>(j, 0), static_cast<std::ptrdiff_t>(last));
    for (; j >= 0 && j <= static_cast<std::ptrdiff_t>(last); j += direction) {
        const double slowness = grid.slowness(static_cast<std::size_t>(j));
        const double value = stackAt(bin, slowness);
        if (value < level) return crossing(bin, slowness, value, above, aboveValue, level);
        above = slowness;
        aboveValue = value;
    }
    edge = true;
    return direction < 0 ? grid.slowness(0) : grid.slowness(last);
}

CurvePoint measurePoint(const Bin &bin, const ScanGrid &grid, const Candidate &candidate) {
    const std::size_t last = grid.last;
    const std::size_t j = candidate.index;
    const double low = grid.slowness(j > 0 ? j - 1 : 0);
    const double high = grid.slowness(j < last ? j + 1 : last);
    double amplitude = 0.0;
    double peak = refinePeak(bin, low, high, candidate.slowness, amplitude);
    bool edge = false;
    // A peak that the window cuts off lies on the window's end.
    for (std::size_t end : {std::size_t{0}, last})
        if (j == end && stackAt(bin, grid.slowness(end)) >= amplitude) {
            peak = grid.slowness(end);
            amplitude = stackAt(bin, peak);
            edge = true;
        }
    const double level = amplitude / std::sqrt(2.0);
    const double fast = halfPowerBound(bin, grid, peak, level, -1, edge);
    const double slow = halfPowerBound(bin, grid, peak, level, +1, edge);

    CurvePoint point;
    point.frequency = bin.frequency;
    point.velocity = 1.0 / peak;
    point.velocityLow = 1.0 / slow;
    point.velocityHigh = 1.0 / fast;
    point.wavelength = point.velocity / point.frequency;
    point.coherence = std::min(amplitude, 1.0);
    point.flags.edge = edge;
    return point;
}

// True when an alias ghost competes with the pick: another maximum of the
// bin inside the window (a maximum on its end may lie beyond it), outside
// the pick's main lobe (1 / (f x length) in slowness), where the array
// repeats the picked wave and the stack is nearly as high. The
// stack alone cannot tell the two apart. Waves faster than the window
// (slowness 0 .. smin: a forward wave, unlike a negative slowness) count
// too, since the pick may be their ghost; they are sampled at a quarter of
// a lobe.
bool ghostCompetes(const Bin &bin, const Values<Candidate> &candidates, const CurvePoint &point,
                   double smin, double length) {
    const double peak = 1.0 / point.velocity, lobe = 1.0 / (bin.frequency * length);
    const double level = ghostLevel * point.coherence;
    auto competes = [&](double slowness, double amplitude) {
        return std::fabs(slowness - peak) > lobe && amplitude >= level &&
               arrayResponse(bin, slowness - peak) >= ghostResponse;
    };
    for (const Candidate &c : candidates)
        if (!c.atEnd && competes(c.slowness, c.amplitude)) return true;
    const double step = 0.25 * lobe;
    const double samples = std::min(std::floor(smin / step), static_cast<double>(maxScanSamples));
    for (double j = 0.0; j < samples; j += 1.0) {
        const double slowness = j * step;
        if (arrayResponse(bin, slowness - peak) >= ghostResponse &&
            competes(slowness, stackAt(bin, slowness)))
            return true;
    }
    return false;
}

// A step the resolution of the array cannot explain: each peak lies outside
// the other's half-power bounds.
bool modeJumpBetween(const CurvePoint &a, const CurvePoint &b) {
    const bool apart = (b.velocity < a.velocityLow || b.velocity > a.velocityHigh) &&
                       (a.velocity < b.velocityLow || a.velocity > b.velocityHigh);
    return apart && std::fabs(portableLog(b.velocity / a.velocity)) -
                            modeJumpAllowance * std::fabs(portableLog(b.frequency / a.frequency)) >
                        modeJumpStep;
}

double medianVelocity(const std::vector<CurvePoint> &points, std::vector<std::size_t> indices) {
    std::vector<double> v;
    for (std::size_t i : indices) v.push_back(points[i].velocity);
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

// The points the array resolves are cut into runs at every jump. A short
// run is an excursion (modeJump). Where the runs on the two sides of a jump
// differ by more than modeJumpStep (medians of up to minModeRun points
// next to it), the run after it is one level up or down; the fundamental
// mode is the slowest event at any frequency, so every run above the
// lowest level may be a higher mode. So may a point faster than the upper
// half-power bound of a slower point at a lower frequency: the fundamental
// slows down as frequency rises, a pick that speeds up has moved onto
// another mode even where it did so without a jump.
void markModeJumps(std::vector<CurvePoint> &points) {
    std::vector<std::vector<std::size_t>> runs;
    const CurvePoint *previous = nullptr;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const CurveFlags &f = points[i].flags;
        if (f.aliased || f.edge || f.lowCoherence) continue;
        if (!previous || modeJumpBetween(*previous, points[i])) runs.emplace_back();
        runs.back().push_back(i);
        previous = &points[i];
    }
    std::vector<std::vector<std::size_t>> kept;
    for (const std::vector<std::size_t> &run : runs) {
        if (run.size() >= minModeRun) {
            kept.push_back(run);
            continue;
        }
        for (std::size_t i : run) points[i].flags.modeJump = true;
    }
    if (kept.empty()) return;
    std::vector<int> levels{0};
    for (std::size_t r = 1; r < kept.size(); ++r) {
        const std::vector<std::size_t> &before = kept[r - 1], &after = kept[r];
        const double step = portableLog(
            medianVelocity(points, {after.begin(), after.begin() + minModeRun}) /
            medianVelocity(points, {before.end() - minModeRun, before.end()}));
        levels.push_back(levels.back() + (step > modeJumpStep ? 1 : step < -modeJumpStep ? -1 : 0));
    }
    const int lowest = *std::min_element(levels.begin(), levels.end());
    const CurvePoint *slowest = nullptr;
    for (std::size_t r = 0; r < kept.size(); ++r)
        for (std::size_t i : kept[r]) {
            CurvePoint &p = points[i];
            p.flags.higherMode = levels[r] > lowest || (slowest && p.velocity > slowest->velocityHigh);
            if (!p.flags.higherMode && (!slowest || p.velocity < slowest->velocity)) slowest = &p;
        }
}

bool usableLimits(const AnalysisParams &limits) {
    return limits.fmin > 0.0 && limits.fmin <= limits.fmax && std::isfinite(limits.fmax) &&
           limits.vmin > 0.0 && limits.vmin < limits.vmax && std::isfinite(1.0 / limits.vmin);
}

}  // namespace

ArrayLimits arrayLimits(const std::vector<double> &offsets) {
    std::vector<double> sorted;
    for (double x : offsets)
        if (std::isfinite(x)) sorted.push_back(x);
    ArrayLimits array;
    if (sorted.size() < 2) return array;
    std::sort(sorted.begin(), sorted.end());
    double sum = 0.0;
    for (double x : sorted) sum += x;
    array.meanOffset = sum / static_cast<double>(sorted.size());
    array.length = sorted.back() - sorted.front();
    // Steps under a micrometre are rounding between receivers at one offset.
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        const double step = sorted[i] - sorted[i - 1];
        if (step > 1e-6 && (array.minSpacing == 0.0 || step < array.minSpacing)) array.minSpacing = step;
    }
    return array;
}

double coherenceThreshold(std::size_t traceCount) {
    if (traceCount == 0) return 1.0;
    return std::min(1.0, 3.0 * std::sqrt(pi / (4.0 * static_cast<double>(traceCount))));
}

std::string flagText(const CurveFlags &flags) {
    std::string text;
    for (const FlagName<CurveFlags> &flag : curveFlagTable)
        if (flags.*flag.bit) text += (text.empty() ? "" : ";") + std::string(flag.name);
    return text;
}

bool anyFlag(const CurveFlags &flags) {
    for (const FlagName<CurveFlags> &flag : curveFlagTable)
        if (flags.*flag.bit) return true;
    return false;
}

bool ghostFlag(const CurveFlags &flags) {
    return flags.aliased || flags.edge;
}

DispersionCurve pickCurve(const Seg2Data &record, const AnalysisParams &limits, int threads) {
    return pickCurve(preparePadded(record, limits.fmax, 0.5, threads), limits, threads);
}

DispersionCurve pickCurve(Seg2Data &&record, const AnalysisParams &limits, int threads) {
    return pickCurve(preparePaddedEmptying(record, limits.fmax, 0.5, threads), limits, threads);
}

DispersionCurve pickCurve(const PreparedData &prepared, const AnalysisParams &limits, int threads) {
    std::vector<std::size_t> traces;  // those with a usable offset
    for (std::size_t t = 0; t < prepared.spectra.size() && t < prepared.offsets.size(); ++t)
        if (std::isfinite(prepared.offsets[t])) traces.push_back(t);
    std::vector<double> offsets;
    for (std::size_t t : traces) offsets.push_back(prepared.offsets[t]);

    DispersionCurve curve;
    curve.array = arrayLimits(offsets);
    curve.coherenceThreshold = coherenceThreshold(traces.size());
    if (!usableLimits(limits) || !(curve.array.length > 1e-6) || !(prepared.frequencyStep > 0.0))
        return curve;

    // Every bin in [fmin, fmax] except the zero-frequency and Nyquist bins.
    const double df = prepared.frequencyStep;
    const double half = static_cast<double>(prepared.fftSize / 2);
    const double firstBin = std::max(1.0, std::ceil(limits.fmin / df));
    const double lastBin = std::min(half - 1.0, std::floor(limits.fmax / df));
    const double smin = 1.0 / limits.vmax, smax = 1.0 / limits.vmin;

    // Only the candidates of a bin are kept, not its scan: the points are
    // measured with the stack evaluated where they need it. Bins are scanned,
    // and the points on the ridge measured, each on its own, on any thread.
    const std::size_t binCount = lastBin >= firstBin ? static_cast<std::size_t>(lastBin - firstBin) + 1
                                                     : 0;
    const auto workersFor = [&](std::size_t count) {
        return usefulThreads(count * traces.size(), binTracesPerThread, count, threads);
    };
    // The unit phasors are gathered a block of neighbouring bins at a time,
    // trace by trace, so that a worker reads whole cache lines of a
    // spectrum rather than sharing each with three others. Every bin has
    // room for all traces in two tables made here, on this thread's heap:
    // thousands of small buffers from the helpers' heaps took a millisecond
    // to give back from this thread.
    std::vector<Bin> bins(binCount);
    const std::size_t perBin = traces.size();
    Room<std::complex<double>> units(binCount * perBin);
    Room<double> binOffsets(binCount * perBin);
    const std::size_t blocks = (binCount + gatherBlock - 1) / gatherBlock;
    forEachIndex(blocks, workersFor(bins.size()), [&](std::size_t block) {
        const std::size_t first = block * gatherBlock, last = std::min(binCount, first + gatherBlock);
        for (std::size_t i = first; i < last; ++i) {
            Bin &bin = bins[i];
            bin.frequency = (firstBin + static_cast<double>(i)) * df;
            bin.omega = 2.0 * pi * bin.frequency;
            bin.unit.first = units.data + i * perBin;
            bin.offsets.first = binOffsets.data + i * perBin;
        }
        for (std::size_t t : traces)
            for (std::size_t i = first; i < last; ++i) {
                const std::complex<double> x =
                    prepared.spectra[t][static_cast<std::size_t>(firstBin + static_cast<double>(i))];
                const double m = std::abs(x);
                if (m > 1e-30) {
                    Bin &bin = bins[i];
                    new (units.data + i * perBin + bin.unit.count++) std::complex<double>(x / m);
                    new (binOffsets.data + i * perBin + bin.offsets.count++) double(prepared.offsets[t]);
                }
            }
    });
    bins.erase(
        std::remove_if(bins.begin(), bins.end(), [](const Bin &bin) { return bin.unit.size() < 2; }),
        bins.end());
    const double length = curve.array.length;
    const int workers = workersFor(bins.size());
    // The candidates of every bin in one table, as the phasors.
    Room<Candidate> candidateRoom(bins.size() * maxCandidates);
    std::vector<Values<Candidate>> candidates(bins.size());
    // The bins are scanned in order, each by the next worker free, and the
    // ridge search follows the scans on one worker, bin by bin. While the
    // bin it needs is not yet claimed, that worker scans the next bin itself:
    // on one thread, or with no helper free, it does all of it alone.
    const std::unique_ptr<std::atomic<bool>[]> scanned(new std::atomic<bool>[bins.size()]);
    for (std::size_t i = 0; i < bins.size(); ++i) scanned[i].store(false);
    std::atomic<std::size_t> nextScan{0};
    std::atomic<bool> scanFailed{false};
    const auto scanNext = [&] {
        const std::size_t i = nextScan++;
        if (i >= bins.size()) return false;
        try {
            // A peak no stronger than random phasors give on average is no event.
            const double floor = std::sqrt(pi / (4.0 * static_cast<double>(bins[i].unit.size())));
            const ScanGrid grid = scanGrid(bins[i], smin, smax, length);
            std::vector<Candidate> found = localMaxima(grid, scanStack(bins[i], grid), floor);
            weighAliases(bins[i], found, length);
            Candidate *room = candidateRoom.data + i * maxCandidates;
            for (std::size_t c = 0; c < found.size(); ++c) new (room + c) Candidate(found[c]);
            candidates[i] = {room, found.size()};
        } catch (...) {
            scanFailed = true;
            scanned[i].store(true, std::memory_order_release);
            throw;
        }
        scanned[i].store(true, std::memory_order_release);
        return true;
    };
    std::vector<int> chosen;
    forEachIndex(static_cast<std::size_t>(workers), workers, [&](std::size_t piece) {
        if (piece != 0) {
            while (scanNext()) {
            }
            return;
        }
        chosen = strongestRidge(bins, candidates, [&](std::size_t i) {
            while (!scanned[i].load(std::memory_order_acquire))
                if (!scanNext()) std::this_thread::yield();
            return !scanFailed.load();
        });
    });
    std::vector<std::size_t> onRidge;
    for (std::size_t i = 0; i < bins.size(); ++i)
        if (chosen[i] >= 0) onRidge.push_back(i);
    curve.points.resize(onRidge.size());
    forEachIndex(onRidge.size(), workers, [&](std::size_t k) {
        const std::size_t i = onRidge[k];
        CurvePoint point = measurePoint(bins[i], scanGrid(bins[i], smin, smax, length),
                                        candidates[i][static_cast<std::size_t>(chosen[i])]);
        const ArrayLimits &array = curve.array;
        point.flags.aliased = ghostCompetes(bins[i], candidates[i], point, smin, array.length);
        point.flags.nearField = point.wavelength > array.meanOffset;
        point.flags.longWavelength = point.wavelength > array.length ||
                                     point.velocityHigh - point.velocityLow > broadPeak * point.velocity;
        point.flags.lowCoherence = point.coherence < curve.coherenceThreshold;
        curve.points[k] = point;
    });
    markModeJumps(curve.points);
    return curve;
}

}  // namespace sorvane
