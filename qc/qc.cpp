// The quality checks of one shot record: per trace on the raw samples (the
// polarity check on the analysis' spectra), per shot on the header geometry,
// the trace energies and the dispersion curve; then the verdict, its reason
// and the flag texts, all from the flag tables.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <numeric>
#include <string>

#include "qc/qc.h"

namespace sorvane {

namespace {

// The middle value; the mean of the two middle values for an even count.
double median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    const std::size_t half = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(half), values.end());
    const double upper = values[half];
    if (values.size() % 2) return upper;
    const double lower = *std::max_element(values.begin(),
                                           values.begin() + static_cast<std::ptrdiff_t>(half));
    return 0.5 * (lower + upper);
}

bool allFinite(const std::vector<double> &samples) {
    for (double s : samples)
        if (!std::isfinite(s)) return false;
    return true;
}

double peakToPeak(const std::vector<double> &samples) {
    if (samples.empty()) return 0.0;
    const auto range = std::minmax_element(samples.begin(), samples.end());
    return *range.second - *range.first;
}

// The smallest non-zero step between neighbouring samples: the recorder's
// resolution on integer data; 0 for a constant trace.
double quantum(const std::vector<double> &x) {
    double step = 0.0;
    for (std::size_t i = 1; i < x.size(); ++i) {
        const double d = std::fabs(x[i] - x[i - 1]);
        if (d > 0.0 && (step == 0.0 || d < step)) step = d;
    }
    return step;
}

std::vector<bool> deadTraces(const Seg2Data &record) {
    std::vector<double> ranges;
    for (const Trace &trace : record.traces)
        if (allFinite(trace.samples)) ranges.push_back(peakToPeak(trace.samples));
    const double typical = median(ranges);
    std::vector<bool> dead;
    for (const Trace &trace : record.traces) {
        const double range = allFinite(trace.samples) ? peakToPeak(trace.samples) : 0.0;
        dead.push_back(!(range > 0.0) || range < deadRange * typical);
    }
    return dead;
}

// A flat top: see clipRun .. clipQuanta. The amplitude is measured from the
// median so that a DC offset does not hide a rail.
bool clipped(const std::vector<double> &x) {
    const std::size_t n = x.size();
    const double centre = median(x);
    double peak = 0.0;
    for (double s : x) peak = std::max(peak, std::fabs(s - centre));
    if (!(peak > 0.0) || peak < clipQuanta * quantum(x)) return false;
    const double band = clipBand * peak;
    std::size_t i = 0;
    while (i < n) {
        const double d = x[i] - centre;
        if (std::fabs(d) < clipLevel * peak) {
            ++i;
            continue;
        }
        const bool positive = d > 0.0;
        std::size_t end = i;
        while (end < n && std::fabs(x[end] - centre) >= clipLevel * peak &&
               (x[end] - centre > 0.0) == positive)
            ++end;
        for (std::size_t start = i; start < end; ++start) {
            double low = x[start], high = x[start];
            std::size_t stop = start + 1;
            while (stop < end && std::max(high, x[stop]) - std::min(low, x[stop]) <= band) {
                low = std::min(low, x[stop]);
                high = std::max(high, x[stop]);
                ++stop;
            }
            if (stop - start < clipRun) continue;
            const double half = 0.5 * std::fabs(x[start] - centre);
            std::size_t first = start, last = stop;
            while (first > 0 && (x[first - 1] - centre > 0.0) == positive &&
                   std::fabs(x[first - 1] - centre) >= half)
                --first;
            while (last < n && (x[last] - centre > 0.0) == positive &&
                   std::fabs(x[last] - centre) >= half)
                ++last;
            if (static_cast<double>(stop - start) >= clipLobeShare * static_cast<double>(last - first))
                return true;
        }
        i = end;
    }
    return false;
}

// Isolated samples: see spikeHalfWidth .. spikeIsolation. The robust spread
// is 1.4826 times the median departure of a sample from the mean of its two
// neighbours (a standard deviation for Gaussian noise), and never below the
// recorder's resolution. Only a sample well outside the range of its
// neighbours can stand out from them, so only those get the median. The
// first and last spikeHalfWidth samples are not judged: the taper zeroes
// them anyway.
bool spiky(const std::vector<double> &x) {
    const std::size_t n = x.size(), w = spikeHalfWidth;
    if (n < 2 * w + 1) return false;
    std::vector<double> departure(n - 2);
    for (std::size_t i = 1; i + 1 < n; ++i)
        departure[i - 1] = std::fabs(x[i] - 0.5 * (x[i - 1] + x[i + 1]));
    const double robust = std::max(1.4826 * median(departure), quantum(x));
    std::vector<double> around(2 * w);
    for (std::size_t i = w; i + w < n; ++i) {
        double low = x[i - 1], high = x[i - 1];
        for (std::size_t j = i - w; j <= i + w; ++j)
            if (j != i) low = std::min(low, x[j]), high = std::max(high, x[j]);
        // The residual is at most the step beyond the range plus the range,
        // and must exceed spikeIsolation x half the range: a step within
        // the range rules a spike out.
        const double beyond = std::max(x[i] - high, low - x[i]);
        if (!(beyond > 0.5 * (spikeIsolation - 2.0) * (high - low))) continue;
        for (std::size_t j = 0; j < w; ++j) {
            around[j] = x[i - w + j];
            around[w + j] = x[i + 1 + j];
        }
        const double centre = median(around);
        const double residual = std::fabs(x[i] - centre);
        if (residual > spikeSpread * robust &&
            residual > spikeIsolation * std::max(centre - low, high - centre))
            return true;
    }
    return false;
}

// Variance about the window's own mean: a DC offset is not noise.
double variance(const std::vector<double> &x, std::size_t from, std::size_t to) {
    double mean = 0.0, sum = 0.0;
    for (std::size_t i = from; i < to; ++i) mean += x[i];
    mean /= static_cast<double>(to - from);
    for (std::size_t i = from; i < to; ++i) sum += (x[i] - mean) * (x[i] - mean);
    return sum / static_cast<double>(to - from);
}

bool noisy(const std::vector<double> &x) {
    const std::size_t k = arrivalIndex(x);
    if (k == 0) return false;
    return variance(x, 0, k) > noisyPower * variance(x, k, std::min(x.size(), 2 * k));
}

// Polarity against the neighbours, aligned per frequency column at the
// velocity where the record's dispersion image peaks: each trace's unit
// phasor, steered by that velocity over its offset, is compared with the sum
// of its neighbours' steered phasors. The score is the mean cosine between
// them (+1 in phase, -1 reversed), each column weighted by the fourth power
// of the neighbours' agreement so that the columns where they agree decide.
// Dead and noisy traces are neither judged nor used as neighbours: they have
// no arrival to compare.
std::vector<bool> reversedTraces(const Analysis &analysis, const std::vector<TraceQc> &traces) {
    const std::size_t count = traces.size();
    std::vector<bool> reversed(count, false);
    const PreparedData &prepared = analysis.prepared;
    const Dispersion &image = analysis.dispersion;
    std::vector<std::size_t> live;
    for (std::size_t t = 0; t < count; ++t)
        if (!traces[t].dead && !traces[t].noisy) live.push_back(t);
    if (live.size() < 3 || prepared.spectra.size() != count || image.frequencyCount <= 0 ||
        image.velocityCount <= 0)
        return reversed;

    using Complex = std::complex<double>;
    const int nf = image.frequencyCount, nv = image.velocityCount;
    const double halfSize = static_cast<double>(prepared.fftSize / 2);
    std::vector<std::vector<Complex>> steered;  // per column, per live trace
    for (int c = 0; c < nf; ++c) {
        const double f = columnFrequency(image, c);
        const double bin = std::round(f / prepared.frequencyStep);
        if (!(bin >= 1.0) || !(bin < halfSize)) continue;
        int best = -1;
        double peak = 0.0;
        for (int r = 0; r < nv; ++r) {
            const double a = image.amplitude[cellIndex(nf, r, c)];
            if (a > peak) peak = a, best = r;
        }
        if (best < 0) continue;
        const double v = rowVelocity(image, best);
        std::vector<Complex> column(live.size());
        for (std::size_t l = 0; l < live.size(); ++l) {
            const Complex x = prepared.spectra[live[l]][static_cast<std::size_t>(bin)];
            const double m = std::abs(x);
            if (m > 1e-30)
                column[l] = x / m * std::polar(1.0, 2.0 * pi * f / v * prepared.offsets[live[l]]);
        }
        steered.push_back(std::move(column));
    }

    for (std::size_t l = 0; l < live.size(); ++l) {
        const std::size_t first = l >= reversedNeighbours ? l - reversedNeighbours : 0;
        const std::size_t last = std::min(live.size() - 1, l + reversedNeighbours);
        double agreement = 0.0, weight = 0.0;
        for (const std::vector<Complex> &column : steered) {
            if (column[l] == Complex(0.0, 0.0)) continue;
            Complex sum(0.0, 0.0);
            for (std::size_t j = first; j <= last; ++j)
                if (j != l) sum += column[j];
            const double size = std::abs(sum);
            if (!(size > 0.0)) continue;
            const double w = size * size * size * size;
            agreement += (column[l] * std::conj(sum)).real() / size * w;
            weight += w;
        }
        if (weight > 0.0 && agreement < -reversedScore * weight) reversed[live[l]] = true;
    }
    return reversed;
}

// Receivers that repeat, run backwards along the line, or a spacing that
// differs from the spacings on both sides of it (a deliberate change of
// spacing keeps one side equal).
bool badLayout(const Seg2Data &record) {
    const std::vector<Trace> &t = record.traces;
    const std::size_t n = t.size();
    if (n < 2) return false;
    std::vector<double> spacing;
    for (std::size_t i = 0; i + 1 < n; ++i)
        spacing.push_back(distance(t[i].receiver, t[i + 1].receiver));
    const double tolerance = geometryRepeat * median(spacing);
    for (std::size_t a = 0; a < n; ++a)
        for (std::size_t b = a + 1; b < n; ++b)
            if (distance(t[a].receiver, t[b].receiver) <= tolerance) return true;

    const Vec3 &from = t.front().receiver, &to = t.back().receiver;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const Vec3 &p = t[i].receiver, &q = t[i + 1].receiver;
        const double along = (q.x - p.x) * (to.x - from.x) + (q.y - p.y) * (to.y - from.y) +
                             (q.z - p.z) * (to.z - from.z);
        if (along < 0.0) return true;
    }
    auto differs = [](double a, double b) {
        return std::fabs(a - b) > geometrySpacing * std::max(a, b);
    };
    for (std::size_t i = 0; i < spacing.size(); ++i) {
        const bool left = i == 0 || differs(spacing[i], spacing[i - 1]);
        const bool right = i + 1 == spacing.size() || differs(spacing[i], spacing[i + 1]);
        if (spacing.size() > 1 && left && right) return true;
    }
    return false;
}

// The quarter of the live traces nearest to the source (at least two) should
// share at least one trace with the quarter that carries the most energy. A split
// spread and a reverse shot pass: offsets, not channel numbers, are ranked.
bool energyAwayFromSource(const Seg2Data &record, const std::vector<TraceQc> &traces) {
    std::vector<std::size_t> live;
    for (std::size_t t = 0; t < traces.size(); ++t)
        if (!traces[t].dead) live.push_back(t);
    if (live.size() < 2) return false;
    const auto offsets = std::minmax_element(
        live.begin(), live.end(),
        [&](std::size_t a, std::size_t b) { return record.traces[a].offset < record.traces[b].offset; });
    if (record.traces[*offsets.second].offset - record.traces[*offsets.first].offset <= 0.0)
        return false;

    std::vector<double> energy(traces.size(), 0.0);
    for (std::size_t t : live) {
        const std::vector<double> &x = record.traces[t].samples;
        const double mean = std::accumulate(x.begin(), x.end(), 0.0) / static_cast<double>(x.size());
        for (double s : x) energy[t] += (s - mean) * (s - mean);
        energy[t] /= static_cast<double>(x.size());
    }
    const std::size_t quarter = std::max<std::size_t>(2, live.size() / 4);
    std::vector<std::size_t> nearest = live, strongest = live;
    std::stable_sort(nearest.begin(), nearest.end(), [&](std::size_t a, std::size_t b) {
        return record.traces[a].offset < record.traces[b].offset;
    });
    std::stable_sort(strongest.begin(), strongest.end(),
                     [&](std::size_t a, std::size_t b) { return energy[a] > energy[b]; });
    for (std::size_t i = 0; i < quarter; ++i)
        for (std::size_t j = 0; j < quarter; ++j)
            if (nearest[i] == strongest[j]) return false;
    return true;
}

}  // namespace

std::vector<TraceQc> traceQc(const Seg2Data &record, const Analysis &analysis) {
    const std::vector<bool> dead = deadTraces(record);
    std::vector<TraceQc> result(record.traces.size());
    for (std::size_t t = 0; t < record.traces.size(); ++t) {
        TraceQc &qc = result[t];
        qc.dead = dead[t];
        if (qc.dead) continue;
        const std::vector<double> &x = record.traces[t].samples;
        qc.clipped = clipped(x);
        qc.spiky = spiky(x);
        qc.noisy = noisy(x);
    }
    const std::vector<bool> reversed = reversedTraces(analysis, result);
    for (std::size_t t = 0; t < result.size(); ++t) result[t].reversed = reversed[t];
    return result;
}

ShotQc shotQc(const Seg2Data &record, const std::vector<TraceQc> &traces,
              const std::vector<CurvePoint> &curve, const AnalysisParams &limits) {
    ShotQc shot;
    shot.geometry = badLayout(record) || energyAwayFromSource(record, traces);
    const auto live = std::count_if(traces.begin(), traces.end(),
                                    [](const TraceQc &t) { return !t.dead; });
    shot.fewTraces = static_cast<std::size_t>(live) < minLiveTraces;

    std::vector<double> offsets;
    for (const Trace &trace : record.traces) offsets.push_back(trace.offset);
    const ArrayLimits array = arrayLimits(offsets);
    std::pair<double, double> band(limits.fmin, limits.fmax);
    std::vector<CurvePoint> judged;
    for (const CurvePoint &p : curve) {
        if (!std::isfinite(p.frequency)) continue;
        CurvePoint q = p;
        q.flags = CurveFlags{};
        q.flags.lowCoherence = !trustedPoint(p);
        judged.push_back(q);
    }
    if (array.length > 0.0) {
        band = resolvedBand(curve, array);
        band.first = std::max(band.first, limits.fmin);
        band.second = std::min(band.second, limits.fmax);
        // Points beyond the band are left out, so that they neither cover
        // it nor stretch the spacing that a point's share is measured by.
        judged.erase(std::remove_if(judged.begin(), judged.end(),
                                    [&](const CurvePoint &p) {
                                        return p.frequency < band.first || p.frequency > band.second;
                                    }),
                     judged.end());
    }
    if (band.second > band.first) {
        shot.bandFmin = band.first;
        shot.bandFmax = band.second;
        shot.covered = coveredShare(judged, band.first, band.second);
    }
    shot.weakCurve = shot.covered < weakCurveShare;
    shot.partialCurve = !shot.weakCurve && shot.covered < partialCurveShare;
    return shot;
}

namespace {

bool anyTraceFlag(const TraceQc &trace) {
    for (const FlagName<TraceQc> &flag : traceFlagTable)
        if (trace.*flag.bit) return true;
    return false;
}

}  // namespace

Verdict verdictFor(const std::vector<TraceQc> &traces, const ShotQc &shot) {
    if (shot.fewTraces || shot.weakCurve) return Verdict::Bad;
    std::size_t lost = 0;
    bool flagged = !shotFlagText(shot).empty();
    for (const TraceQc &t : traces) {
        if (t.dead || t.reversed) ++lost;
        flagged = flagged || anyTraceFlag(t);
    }
    if (static_cast<double>(lost) >= badTraceShare * static_cast<double>(traces.size()) && lost > 0)
        return Verdict::Bad;
    return flagged ? Verdict::Check : Verdict::Good;
}

namespace {

std::string percent(double share) {
    return std::to_string(static_cast<int>(std::lround(100.0 * share))) + " %";
}

std::string hertz(double f) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", f);
    return text;
}

std::string coverText(const ShotQc &shot) {
    if (!(shot.bandFmax > shot.bandFmin)) return "no curve point at a wavelength the array resolves";
    return "trusted curve points cover " + percent(shot.covered) + " of the resolved " +
           hertz(shot.bandFmin) + "-" + hertz(shot.bandFmax) + " Hz";
}

}  // namespace

std::string verdictReason(const std::vector<TraceQc> &traces, const ShotQc &shot) {
    std::size_t live = 0, lost = 0, flagged = 0;
    for (const TraceQc &t : traces) {
        live += t.dead ? 0 : 1;
        lost += t.dead || t.reversed ? 1 : 0;
        flagged += anyTraceFlag(t) ? 1 : 0;
    }
    const std::string count = " of " + std::to_string(traces.size()) + " traces";
    if (shot.fewTraces)
        return "only " + std::to_string(live) + count + " live, " + std::to_string(minLiveTraces) +
               " needed";
    if (shot.weakCurve) return coverText(shot) + ", " + percent(weakCurveShare) + " needed";
    if (lost > 0 && static_cast<double>(lost) >= badTraceShare * static_cast<double>(traces.size()))
        return std::to_string(lost) + count + " dead or reversed";
    std::string reason = coverText(shot);
    if (shot.partialCurve) reason += ", less than " + percent(partialCurveShare);
    if (flagged > 0) reason += "; " + std::to_string(flagged) + count + " flagged";
    if (shot.geometry) reason += "; check the geometry";
    return reason;
}

std::size_t arrivalIndex(const std::vector<double> &samples) {
    const std::size_t n = samples.size();
    if (n == 0) return 0;
    const double mean = std::accumulate(samples.begin(), samples.end(), 0.0) / static_cast<double>(n);
    std::size_t top = 0;
    for (std::size_t i = 1; i < n; ++i)
        if (std::fabs(samples[i] - mean) > std::fabs(samples[top] - mean)) top = i;
    if (top < noisyWindow) return 0;
    // The split is searched from noisyWindow samples after the start up to
    // the largest sample, over a window that runs noisyWindow samples past it.
    const std::size_t count = std::min(n, top + 1 + noisyWindow);
    const std::size_t last = std::min(top + 1, count - 2);

    // Running sums make every split O(1). Variances are floored at 1e-12 of
    // the window's power: below that a lead-in is silent (and the sums'
    // rounding would otherwise decide the split).
    std::vector<double> sum(count + 1, 0.0), squares(count + 1, 0.0);
    for (std::size_t i = 0; i < count; ++i) {
        const double y = samples[i] - mean;
        sum[i + 1] = sum[i] + y;
        squares[i + 1] = squares[i] + y * y;
    }
    const double floor = 1e-12 * (squares[count] / static_cast<double>(count)) + 1e-300;
    auto spread = [&](std::size_t from, std::size_t to) {
        const double m = static_cast<double>(to - from);
        const double mu = (sum[to] - sum[from]) / m;
        return std::max((squares[to] - squares[from]) / m - mu * mu, floor);
    };
    std::size_t best = noisyWindow;
    double lowest = 0.0;
    for (std::size_t k = noisyWindow; k <= last; ++k) {
        const double aic = static_cast<double>(k) * std::log(spread(0, k)) +
                           static_cast<double>(count - k - 1) * std::log(spread(k, count));
        if (k == noisyWindow || aic < lowest) lowest = aic, best = k;
    }
    return best;
}

bool usablePoint(const CurvePoint &point) {
    return !anyFlag(point.flags);
}

bool trustedPoint(const CurvePoint &point) {
    return !point.flags.lowCoherence && !point.flags.edge;
}

std::pair<double, double> resolvedBand(const std::vector<CurvePoint> &curve, const ArrayLimits &array) {
    std::pair<double, double> band(0.0, 0.0);
    bool any = false;
    for (const CurvePoint &p : curve) {
        const double wavelength = p.velocity / p.frequency;
        if (!std::isfinite(wavelength) || !(p.frequency > 0.0) || wavelength < 2.0 * array.minSpacing ||
            wavelength > array.length)
            continue;
        band.first = any ? std::min(band.first, p.frequency) : p.frequency;
        band.second = any ? std::max(band.second, p.frequency) : p.frequency;
        any = true;
    }
    return band;
}

CurveBand usableBand(const std::vector<CurvePoint> &curve) {
    CurveBand band;
    for (const CurvePoint &p : curve) {
        if (!usablePoint(p) || !std::isfinite(p.frequency)) continue;
        band.fmin = band.points == 0 ? p.frequency : std::min(band.fmin, p.frequency);
        band.fmax = band.points == 0 ? p.frequency : std::max(band.fmax, p.frequency);
        ++band.points;
    }
    return band;
}

const char *verdictName(Verdict verdict) {
    switch (verdict) {
    case Verdict::Good: return "good";
    case Verdict::Check: return "check";
    case Verdict::Bad: return "bad";
    }
    return "bad";
}

std::string traceFlagText(const std::vector<TraceQc> &traces) {
    std::string text;
    for (std::size_t t = 0; t < traces.size(); ++t)
        for (const FlagName<TraceQc> &flag : traceFlagTable)
            if (traces[t].*flag.bit)
                text += (text.empty() ? "" : ";") + std::to_string(t + 1) + ':' + flag.name;
    return text;
}

std::string shotFlagText(const ShotQc &shot) {
    std::string text;
    for (const FlagName<ShotQc> &flag : shotFlagTable)
        if (shot.*flag.bit) text += (text.empty() ? "" : ";") + std::string(flag.name);
    return text;
}

double coveredShare(const std::vector<CurvePoint> &curve, double fmin, double fmax) {
    if (!(fmax > fmin)) return 0.0;
    std::vector<const CurvePoint *> points;
    for (const CurvePoint &p : curve)
        if (std::isfinite(p.frequency)) points.push_back(&p);
    if (points.size() < 2) return 0.0;
    std::stable_sort(points.begin(), points.end(), [](const CurvePoint *a, const CurvePoint *b) {
        return a->frequency < b->frequency;
    });
    std::vector<double> steps;
    for (std::size_t i = 1; i < points.size(); ++i)
        steps.push_back(points[i]->frequency - points[i - 1]->frequency);
    const double half = 0.5 * median(steps);
    double covered = 0.0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (!usablePoint(*points[i])) continue;
        const double f = points[i]->frequency;
        double low = f - half, high = f + half;
        if (i > 0) low = std::max(low, 0.5 * (points[i - 1]->frequency + f));
        if (i + 1 < points.size()) high = std::min(high, 0.5 * (f + points[i + 1]->frequency));
        low = std::max(low, fmin);
        high = std::min(high, fmax);
        if (high > low) covered += high - low;
    }
    return covered / (fmax - fmin);
}

}  // namespace sorvane
