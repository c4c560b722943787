// Trace preprocessing: every trace becomes one spectrum of a common length
// after DC removal, a zero-phase low-pass, decimation by index and a cosine
// taper. The arithmetic follows a fixed order so that images are identical
// from one build to the next.
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>

#include "analysis/analysis.h"

namespace sorvane {

namespace {

// Samples (of the longer of a trace and its spectrum, counted over all
// traces) whose preparation costs about as much as waking, feeding and
// joining one more thread, some 40 microseconds: a sample costs about 10
// nanoseconds of filter passes, taper and transform.
constexpr std::uint64_t samplesPerThread = 4096;

int decimationFactor(double interval, double fmax) {
    const double divisor = 5.0 * fmax > 1.0 ? 5.0 * fmax : 1.0;
    const double q = std::floor((1.0 / interval) / divisor);
    // Decided in double so that a huge rate cannot overflow an integer.
    if (q > 32.0) return 32;
    if (q >= 1.0) return static_cast<int>(q);
    return 1;
}

std::uint64_t powerOfTwoAtLeast(std::uint64_t count) {
    if (count == 1) return 1;
    std::uint64_t size = 1;
    while (size < count) size <<= 1;
    return size;
}

double cosine(double angle) {
    double c = 0.0, s = 0.0;
    sinCos(&angle, 1, &c, &s);
    return c;
}

double taperWeight(std::uint64_t j, std::uint64_t m, std::uint64_t l) {
    if (j < l) return 0.5 * (1.0 - cosine(pi * static_cast<double>(j) / static_cast<double>(l)));
    if (j + l >= m)
        return 0.5 * (1.0 - cosine(pi * static_cast<double>(m - 1 - j) / static_cast<double>(l)));
    return 1.0;
}

// The twiddle factors of every stage of an n-point transform, stage after
// stage (lengths 2, 4, ..., n; len / 2 factors each, n - 1 in all). Each
// block of a stage starts again from 1 and multiplies by the same step, so
// the factors are the same for every block and every trace: working them out
// once gives the very products the block-by-block accumulation gives.
std::vector<std::complex<double>> twiddleFactors(std::size_t n) {
    std::vector<std::complex<double>> factors;
    factors.reserve(n > 0 ? n - 1 : 0);
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const double angle = -2.0 * pi / static_cast<double>(len);
        // The twiddle is accumulated by multiplication, not recomputed: the
        // rounding of that product is part of every spectrum.
        double c = 0.0, s = 0.0;
        sinCos(&angle, 1, &c, &s);
        const std::complex<double> step(c, s);
        std::complex<double> w(1.0, 0.0);
        for (std::size_t j = 0; j < len / 2; ++j) {
            factors.push_back(w);
            w = w * step;
        }
    }
    return factors;
}

// fftRadix2 with the factors of twiddleFactors(a.size()).
void fftWithFactors(std::vector<std::complex<double>> &a,
                    const std::vector<std::complex<double>> &factors) {
    const std::size_t n = a.size();
    if (n < 2) return;
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (j > i) std::swap(a[i], a[j]);
    }
    const std::complex<double> *w = factors.data();
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const std::size_t half = len / 2;
        for (std::size_t start = 0; start < n; start += len) {
            std::complex<double> *low = a.data() + start;
            std::complex<double> *high = low + half;
            // The product is written out as the complex product computes
            // it; the library's rescue of infinite operands (a product
            // whose parts are both NaN) is left out, since the spectra of
            // a record with an infinite sample are NaN either way.
            for (std::size_t j = 0; j < half; ++j) {
                const double ur = low[j].real(), ui = low[j].imag();
                const double hr = high[j].real(), hi = high[j].imag();
                const double wr = w[j].real(), wi = w[j].imag();
                const double vr = hr * wr - hi * wi;
                const double vi = hr * wi + hi * wr;
                low[j] = std::complex<double>(ur + vr, ui + vi);
                high[j] = std::complex<double>(ur - vr, ui - vi);
            }
        }
        w += half;
    }
}

// What every trace of one prepareData call shares: the sampling, the filter
// coefficient, the taper weights and the transform's twiddle factors.
struct TracePlan {
    std::uint64_t g = 0;  // samples taken from every trace
    std::uint64_t d = 1;  // decimation factor
    double alpha = 0.0;   // low-pass coefficient, used when d > 1
    std::uint64_t fftSize = 0;
    std::vector<double> taper;  // sampleCount weights
    std::vector<std::complex<double>> factors;
};

// The spectrum of the first g samples of one trace, into spectrum (empty,
// with room for plan.fftSize values); series is scratch room for g values.
// The two forward passes of the low-pass run in one sweep, and so do the two
// backward ones: each pass reads a sample of the previous one right after it
// is made, which is the value a whole earlier pass would have left there, so
// the numbers are those of four separate passes over the series.
void traceSpectrum(const std::vector<double> &samples, const TracePlan &plan, double *series,
                   std::vector<std::complex<double>> &spectrum) {
    const std::uint64_t g = plan.g, d = plan.d, m = plan.taper.size();
    double sum = 0.0;
    for (std::uint64_t i = 0; i < g; ++i) sum += samples[i];
    const double mean = sum / static_cast<double>(g);

    if (d == 1) {
        for (std::uint64_t j = 0; j < m; ++j)
            spectrum.emplace_back((samples[j] - mean) * plan.taper[j], 0.0);
    } else {
        const double a = plan.alpha;
        // Forward: series[i] after two passes, from the mean-free samples.
        const double first = samples[0] - mean;
        double y1 = first + a * (first - first);
        double y2 = y1 + a * (y1 - y1);
        series[0] = y2;
        for (std::uint64_t i = 1; i < g; ++i) {
            y1 = y1 + a * ((samples[i] - mean) - y1);
            y2 = y2 + a * (y1 - y2);
            series[i] = y2;
        }
        // Backward: only the kept samples (indices 0, d, 2d, ...) are stored,
        // tapered, straight into the spectrum's real parts.
        spectrum.resize(m);
        const double last = series[g - 1];
        y1 = last + a * (last - last);
        y2 = y1 + a * (y1 - y1);
        std::uint64_t i = g - 1;  // y1 and y2 hold the values at index i
        for (std::uint64_t kept = m; kept-- > 0;) {
            while (i > kept * d) {
                --i;
                y1 = y1 + a * (series[i] - y1);
                y2 = y2 + a * (y1 - y2);
            }
            spectrum[kept] = std::complex<double>(y2 * plan.taper[kept], 0.0);
        }
    }
    spectrum.resize(plan.fftSize);
    fftWithFactors(spectrum, plan.factors);
}

}  // namespace

void onePolePass(std::vector<double> &series, double alpha, bool reverse) {
    if (series.empty()) return;
    const std::size_t n = series.size();
    double y = reverse ? series[n - 1] : series[0];
    for (std::size_t i = 0; i < n; ++i) {
        double &s = series[reverse ? n - 1 - i : i];
        y = y + alpha * (s - y);
        s = y;
    }
}

void fftRadix2(std::vector<std::complex<double>> &a) {
    fftWithFactors(a, twiddleFactors(a.size()));
}

PreparedData prepareData(const Seg2Data &record, double fmax, int threads) {
    return preparePadded(record, fmax, std::numeric_limits<double>::infinity(), threads);
}

namespace {

// preparePadded; each trace of emptied (the record itself, or nothing) is
// emptied as soon as its spectrum is made.
PreparedData prepareTraces(const Seg2Data &record, double fmax, double maxFrequencyStep, int threads,
                           Seg2Data *emptied) {
    if (record.traces.empty()) throw std::runtime_error("No traces");
    const double dt = record.sampleInterval;
    const int d = decimationFactor(dt, fmax);

    std::uint64_t g = record.traces.front().samples.size();
    for (const Trace &trace : record.traces) g = std::min<std::uint64_t>(g, trace.samples.size());
    if (g < 8) throw std::runtime_error("Too few samples per trace");

    PreparedData prepared;
    prepared.decimation = d;
    prepared.decimatedInterval = dt * d;
    prepared.sampleCount = (g + d - 1) / d;
    prepared.fftSize = powerOfTwoAtLeast(prepared.sampleCount);
    prepared.frequencyStep = 1.0 / (static_cast<double>(prepared.fftSize) * prepared.decimatedInterval);
    // Zero padding only interpolates the spectrum; past maxPaddedFftSize, or
    // past a bin budget that grows with the record's own samples, it would
    // cost memory and time for nothing a short record can resolve (1024
    // traces of 64 samples once took a gigabyte).
    const std::uint64_t traces = record.traces.size();
    const std::uint64_t binBudget = std::max(minPaddedBinBudget, paddedBinsPerSample * traces * g);
    while (prepared.frequencyStep > maxFrequencyStep && prepared.fftSize > 1 &&
           prepared.fftSize < maxPaddedFftSize && traces * prepared.fftSize * 2 <= binBudget) {
        prepared.fftSize *= 2;
        prepared.frequencyStep = 1.0 /
                                 (static_cast<double>(prepared.fftSize) * prepared.decimatedInterval);
    }

    TracePlan plan;
    plan.g = g;
    plan.d = static_cast<std::uint64_t>(d);
    plan.fftSize = prepared.fftSize;
    if (d > 1) {
        const double fc = std::max(1.05 * fmax, std::min(0.4 / (d * dt), 1.25 * fmax));
        plan.alpha = 1.0 - portableExp(-2.0 * pi * fc * dt);
        if (plan.alpha >= 1.0)
            plan.alpha = 1.0;
        else if (plan.alpha < 1e-5)
            plan.alpha = 1e-5;
    }
    const std::uint64_t m = prepared.sampleCount;
    std::uint64_t l = m / 20;
    if (l == 0) l = 1;
    plan.taper.resize(m);
    for (std::uint64_t j = 0; j < m; ++j) plan.taper[j] = taperWeight(j, m, l);
    plan.factors = twiddleFactors(prepared.fftSize);

    prepared.offsets.reserve(traces);
    for (const Trace &trace : record.traces) prepared.offsets.push_back(trace.offset);
    const std::uint64_t work = traces * std::max(g, prepared.fftSize);
    const int workers = usefulThreads(work, samplesPerThread, traces, threads);
    // The spectra and each worker's filter series are allocated here, from
    // this thread's heap (on huge pages where it can, base/memory.cpp):
    // the helpers' own heaps take small pages, and a long record's
    // megabytes of spectra would cost one fault for every 4 KiB there.
    prepared.spectra.resize(traces);
    for (std::vector<std::complex<double>> &spectrum : prepared.spectra) spectrum.reserve(plan.fftSize);
    std::vector<std::unique_ptr<double[]>> series(static_cast<std::size_t>(workers));
    if (d > 1)
        for (std::unique_ptr<double[]> &buffer : series) buffer.reset(new double[g]);
    forEachIndexOnWorkers(traces, workers, [&](std::size_t t, std::size_t worker) {
        traceSpectrum(record.traces[t].samples, plan, series[worker].get(), prepared.spectra[t]);
        if (emptied) std::vector<double>().swap(emptied->traces[t].samples);
    });
    return prepared;
}

}  // namespace

PreparedData preparePadded(const Seg2Data &record, double fmax, double maxFrequencyStep, int threads) {
    return prepareTraces(record, fmax, maxFrequencyStep, threads, nullptr);
}

PreparedData preparePaddedEmptying(Seg2Data &record, double fmax, double maxFrequencyStep, int threads) {
    return prepareTraces(record, fmax, maxFrequencyStep, threads, &record);
}

}  // namespace sorvane
