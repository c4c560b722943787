// Trace preprocessing: every trace becomes one spectrum of a common length
// after DC removal, a zero-phase low-pass, decimation by index and a cosine
// taper. The arithmetic follows a fixed order so that images are identical
// from one build to the next.
#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "analysis/analysis.h"

namespace sorvane {

namespace {

const double pi = 3.14159265358979323846;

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

double taperWeight(std::uint64_t j, std::uint64_t m, std::uint64_t l) {
    if (j < l) return 0.5 * (1.0 - std::cos(pi * static_cast<double>(j) / static_cast<double>(l)));
    if (j + l >= m)
        return 0.5 * (1.0 - std::cos(pi * static_cast<double>(m - 1 - j) / static_cast<double>(l)));
    return 1.0;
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
    const std::size_t n = a.size();
    if (n < 2) return;
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (j > i) std::swap(a[i], a[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const double angle = -2.0 * pi / static_cast<double>(len);
        // The twiddle is accumulated by multiplication, not recomputed: the
        // rounding of that product is part of every spectrum.
        const std::complex<double> step(std::cos(angle), std::sin(angle));
        const std::size_t half = len / 2;
        for (std::size_t start = 0; start < n; start += len) {
            std::complex<double> w(1.0, 0.0);
            for (std::size_t j = 0; j < half; ++j) {
                const std::complex<double> u = a[start + j];
                const std::complex<double> v = a[start + j + half] * w;
                a[start + j] = u + v;
                a[start + j + half] = u - v;
                w = w * step;
            }
        }
    }
}

PreparedData prepareData(const Seg2Data &record, double fmax) {
    return prepareData(record, fmax, std::numeric_limits<double>::infinity());
}

PreparedData prepareData(const Seg2Data &record, double fmax, double maxFrequencyStep) {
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
    // Zero padding only interpolates the spectrum; past maxPaddedFftSize it
    // would cost memory and time for nothing a short record can resolve.
    while (prepared.frequencyStep > maxFrequencyStep && prepared.fftSize > 1 &&
           prepared.fftSize < maxPaddedFftSize) {
        prepared.fftSize *= 2;
        prepared.frequencyStep = 1.0 /
                                 (static_cast<double>(prepared.fftSize) * prepared.decimatedInterval);
    }

    double alpha = 0.0;
    if (d > 1) {
        const double fc = std::max(1.05 * fmax, std::min(0.4 / (d * dt), 1.25 * fmax));
        alpha = 1.0 - std::exp(-2.0 * pi * fc * dt);
        if (alpha >= 1.0)
            alpha = 1.0;
        else if (alpha < 1e-5)
            alpha = 1e-5;
    }

    const std::uint64_t m = prepared.sampleCount;
    std::uint64_t l = m / 20;
    if (l == 0) l = 1;

    prepared.spectra.reserve(record.traces.size());
    prepared.offsets.reserve(record.traces.size());
    std::vector<double> series;
    for (const Trace &trace : record.traces) {
        series.assign(trace.samples.begin(), trace.samples.begin() + static_cast<std::ptrdiff_t>(g));
        double sum = 0.0;
        for (double s : series) sum += s;
        const double mean = sum / static_cast<double>(g);
        for (double &s : series) s -= mean;

        if (d > 1) {
            onePolePass(series, alpha, false);
            onePolePass(series, alpha, false);
            onePolePass(series, alpha, true);
            onePolePass(series, alpha, true);
        }

        std::vector<std::complex<double>> spectrum(prepared.fftSize);
        for (std::uint64_t j = 0; j < m; ++j)
            spectrum[j] = std::complex<double>(series[j * d] * taperWeight(j, m, l), 0.0);
        fftRadix2(spectrum);

        prepared.spectra.push_back(std::move(spectrum));
        prepared.offsets.push_back(trace.offset);
    }
    return prepared;
}

}  // namespace sorvane
