// Preprocessing, the phase-shift transform, its limits and grid, and the
// column peaks, on records and spectra built in memory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "analysis/analysis.h"
#include "tools/seg2write.h"

using namespace sorvane;

using testing::ThrowsMessage;

namespace {

using Complex = std::complex<double>;
const double notNumber = std::numeric_limits<double>::quiet_NaN();

// One trace per sample vector, offsets 10, 11, ... metres.
Seg2Data recordOf(double interval, const std::vector<std::vector<double>> &traces) {
    Seg2Data record;
    record.sampleInterval = interval;
    for (std::size_t i = 0; i < traces.size(); ++i) {
        Trace trace;
        trace.samples = traces[i];
        trace.offset = 10.0 + static_cast<double>(i);
        record.traces.push_back(trace);
    }
    return record;
}

std::vector<double> wiggle(std::size_t count, double period) {
    std::vector<double> samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = std::sin(2.0 * pi * static_cast<double>(i) / period) +
                     0.3 * std::cos(0.37 * double(i));
    return samples;
}

std::vector<Complex> naiveDft(const std::vector<Complex> &x, double sign) {
    const std::size_t n = x.size();
    std::vector<Complex> out(n);
    for (std::size_t k = 0; k < n; ++k)
        for (std::size_t j = 0; j < n; ++j)
            out[k] += x[j] * std::polar(1.0, sign * 2.0 * pi * static_cast<double>((k * j) % n) /
                                                 static_cast<double>(n));
    return out;
}

// Spectra of fftSize bins, every bin of trace t equal to values[t].
PreparedData flatSpectra(const std::vector<Complex> &values, const std::vector<double> &offsets,
                         std::uint64_t fftSize, double step) {
    PreparedData prepared;
    for (const Complex &v : values) prepared.spectra.emplace_back(fftSize, v);
    prepared.offsets = offsets;
    prepared.fftSize = fftSize;
    prepared.frequencyStep = step;
    return prepared;
}

double cell(const Dispersion &d, int row, int column) {
    return d.amplitude[cellIndex(d.frequencyCount, row, column)];
}

}  // namespace

// --- preprocessing

TEST(Prepare, FailsWithoutTracesOrWithTooFewSamples) {
    EXPECT_THAT([] { prepareData(Seg2Data{}, 100.0); }, ThrowsMessage<std::runtime_error>("No traces"));
    EXPECT_THAT(
        [] {
            prepareData(recordOf(0.001, {wiggle(1000, 20), wiggle(7, 20)}), 100.0);
        },
        ThrowsMessage<std::runtime_error>("Too few samples per trace"));
    const PreparedData eight = prepareData(recordOf(0.001, {wiggle(8, 20)}), 100.0);
    EXPECT_EQ(eight.sampleCount, 4u);
    EXPECT_EQ(eight.fftSize, 4u);
}

TEST(Prepare, DecimationAndSamplingMembers) {
    struct Case {
        double interval, fmax;
        int decimation;
        std::uint64_t sampleCount, fftSize;
    };
    // 256 raw samples each.
    const Case cases[] = {
        {0.001, 100.0, 2, 128, 128}, {0.004, 100.0, 1, 256, 256},  // q = 0 is raised to 1
        {0.001, 40.0, 5, 52, 64},                                  // ceil(256 / 5)
        {0.001, 30.0, 6, 43, 64},    {0.00025, 20.0, 32, 8, 8},    // q = 40 is cut to 32
        {0.001, 0.1, 32, 8, 8},                                    // 5 x fmax below 1: the divisor is 1
        {0.001, 0.2, 32, 8, 8},                                    // 5 x fmax exactly 1
        {0.1, 0.1, 10, 26, 32},                                    // q = the 10 Hz rate itself
        {0.0625, 0.1, 16, 16, 16},   {1e-300, 100.0, 32, 8, 8},    // a rate far beyond any integer
        {1e-320, 100.0, 32, 8, 8},                                 // 1 / dt is infinite
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("dt " + std::to_string(c.interval) + " fmax " + std::to_string(c.fmax));
        const PreparedData p = prepareData(recordOf(c.interval, {wiggle(256, 9), wiggle(256, 13)}),
                                           c.fmax);
        EXPECT_EQ(p.decimation, c.decimation);
        EXPECT_EQ(p.sampleCount, c.sampleCount);
        EXPECT_EQ(p.fftSize, c.fftSize);
        EXPECT_EQ(p.decimatedInterval, c.interval * c.decimation);
        EXPECT_EQ(p.frequencyStep, 1.0 / (static_cast<double>(c.fftSize) * p.decimatedInterval));
        ASSERT_EQ(p.spectra.size(), 2u);
        EXPECT_EQ(p.spectra[1].size(), c.fftSize);
        EXPECT_EQ(p.offsets, (std::vector<double>{10.0, 11.0}));
    }
}

TEST(Prepare, MillisecondRecordAt100HzKeeps500Of1000Samples) {
    const PreparedData p = prepareData(recordOf(0.001, {wiggle(1000, 17), wiggle(1000, 23)}), 100.0);
    EXPECT_EQ(p.decimation, 2);
    EXPECT_EQ(p.sampleCount, 500u);
    EXPECT_EQ(p.fftSize, 512u);
    EXPECT_DOUBLE_EQ(p.frequencyStep, 1.0 / 1.024);
    EXPECT_DOUBLE_EQ(p.decimatedInterval, 0.002);
}

// Padding for the curve doubles fftSize until the bins are fine enough; the
// even bins are the unpadded spectrum, and fftSize stops at its cap.
TEST(Prepare, PaddedSpectraKeepTheUnpaddedBins) {
    const Seg2Data record = recordOf(0.001, {wiggle(1000, 17), wiggle(1000, 23)});
    const PreparedData plain = prepareData(record, 100.0);
    const PreparedData padded = preparePadded(record, 100.0, 0.5);
    EXPECT_EQ(padded.fftSize, 1024u);
    EXPECT_DOUBLE_EQ(padded.frequencyStep, 1.0 / 2.048);
    EXPECT_EQ(padded.sampleCount, plain.sampleCount);
    for (std::size_t t = 0; t < 2; ++t)
        for (std::size_t b = 0; b < plain.fftSize; ++b)
            ASSERT_LT(std::abs(padded.spectra[t][2 * b] - plain.spectra[t][b]), 1e-9) << b;
    EXPECT_EQ(preparePadded(record, 100.0, 2.0).fftSize, 512u);  // already fine enough

    const PreparedData capped = preparePadded(recordOf(1e-7, {wiggle(64, 5), wiggle(64, 7)}), 100.0,
                                              0.5);
    EXPECT_EQ(capped.fftSize, maxPaddedFftSize);
    EXPECT_GT(capped.frequencyStep, 0.5);
}

TEST(Prepare, LongerTracesAreCutToTheShortest) {
    const std::vector<double> a = wiggle(1200, 17), b = wiggle(1000, 29);
    const std::vector<double> aCut(a.begin(), a.begin() + 1000);
    const PreparedData mixed = prepareData(recordOf(0.001, {a, b}), 100.0);
    const PreparedData cut = prepareData(recordOf(0.001, {aCut, b}), 100.0);
    EXPECT_EQ(mixed.sampleCount, 500u);
    EXPECT_EQ(mixed.spectra, cut.spectra);
}

TEST(Prepare, SingleDecimatedSampleGivesOneZeroBin) {
    for (double interval : {0.001, 0.00025}) {
        const PreparedData p = prepareData(recordOf(interval, {wiggle(8, 3), wiggle(8, 5)}),
                                           interval == 0.001 ? 0.1 : 20.0);
        EXPECT_EQ(p.decimation, 32);
        EXPECT_EQ(p.sampleCount, 1u);
        EXPECT_EQ(p.fftSize, 1u);
        EXPECT_EQ(p.spectra[0], std::vector<Complex>{Complex(0.0, 0.0)});
    }
    // Two decimated samples: both are taper ends.
    const PreparedData two = prepareData(recordOf(0.001, {wiggle(8, 3)}), 50.0);
    EXPECT_EQ(two.fftSize, 2u);
    EXPECT_EQ(two.spectra[0], (std::vector<Complex>(2, Complex(0.0, 0.0))));
}

TEST(Prepare, ConstantTraceGivesZeroSpectrum) {
    for (double interval : {0.001, 0.004}) {  // with and without the filter
        const PreparedData p = prepareData(recordOf(interval, {std::vector<double>(1000, 3.0)}), 100.0);
        for (const Complex &bin : p.spectra[0]) ASSERT_EQ(bin, Complex(0.0, 0.0));
    }
}

// Without decimation the spectrum is the DFT of the centred, tapered series,
// so an inverse DFT gives the taper weights back.
TEST(Prepare, CosineTaperAtBothEnds) {
    struct Case {
        std::size_t samples;
        std::vector<double> ends;  // weights of the first samples, mirrored at the end
    };
    const Case cases[] = {
        {19, {0.0}},  // 19 / 20 = 0, raised to 1
        {20, {0.0}}, {40, {0.0, 0.5}}, {60, {0.0, 0.25, 0.75}}, {64, {0.0, 0.25, 0.75}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.samples);
        std::vector<double> samples(c.samples);
        for (std::size_t i = 0; i < c.samples; ++i) samples[i] = i % 2 ? 1.0 : -1.0;
        double mean = 0.0;
        for (double s : samples) mean += s;
        mean /= static_cast<double>(c.samples);

        const PreparedData p = prepareData(recordOf(0.004, {samples}), 100.0);
        ASSERT_EQ(p.decimation, 1);
        const std::vector<Complex> series = naiveDft(p.spectra[0], 1.0);
        const double n = static_cast<double>(p.fftSize);
        for (std::size_t j = 0; j < p.fftSize; ++j) {
            double weight = j < c.samples ? 1.0 : 0.0;
            if (j < c.ends.size()) weight = c.ends[j];
            if (j < c.samples && c.samples - 1 - j < c.ends.size()) weight = c.ends[c.samples - 1 - j];
            const double expected = j < c.samples ? (samples[j] - mean) * weight : 0.0;
            EXPECT_NEAR(series[j].real() / n, expected, 1e-12) << "sample " << j;
            EXPECT_NEAR(series[j].imag() / n, 0.0, 1e-12) << "sample " << j;
        }
    }
}

// Inside the taper the spectrum gives back the centred series after two
// forward and two backward passes at fc = 1.25 fmax on the raw interval,
// then every D-th sample.
TEST(Prepare, ZeroPhaseLowPassBeforeDecimation) {
    struct Case {
        double interval, fmax;
        std::size_t samples;
        double alpha;
    };
    const Case cases[] = {
        {0.001, 100.0, 1000, 1.0 - std::exp(-pi / 4.0)},    // fc 125 Hz
        {0.00025, 20.0, 1024, 1.0 - std::exp(-pi / 80.0)},  // D 32, fc 25 Hz
        {1e-6, 0.1, 320, 1e-5},                             // a coefficient below 1e-5 is raised
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.interval);
        const std::vector<double> raw = wiggle(c.samples, 41);
        const PreparedData p = prepareData(recordOf(c.interval, {raw}), c.fmax);
        std::vector<double> expected = raw;
        double mean = 0.0;
        for (double s : raw) mean += s;
        mean /= static_cast<double>(raw.size());
        for (double &s : expected) s -= mean;
        for (bool reverse : {false, false, true, true}) onePolePass(expected, c.alpha, reverse);

        const std::vector<Complex> series = naiveDft(p.spectra[0], 1.0);
        const std::size_t m = p.sampleCount, taper = std::max<std::size_t>(m / 20, 1);
        for (std::size_t j = taper; j < m - taper; ++j)
            ASSERT_NEAR(series[j].real() / static_cast<double>(p.fftSize),
                        expected[j * static_cast<std::size_t>(p.decimation)], 1e-9)
                << "sample " << j;
    }
}

TEST(Prepare, OnePolePassBothDirections) {
    std::vector<double> forward{1, 3, 0, 2}, reverse{1, 3, 0, 2}, one{7}, none;
    onePolePass(forward, 0.5, false);
    onePolePass(reverse, 0.5, true);
    onePolePass(one, 0.5, false);
    onePolePass(none, 0.5, true);
    EXPECT_EQ(forward, (std::vector<double>{1, 2, 1, 1.5}));
    EXPECT_EQ(reverse, (std::vector<double>{1.5, 2, 1, 2}));
    EXPECT_EQ(one, std::vector<double>{7});
    EXPECT_TRUE(none.empty());
}

TEST(Prepare, FftMatchesDirectTransform) {
    std::vector<Complex> small{1, 2, 3, 4};
    fftRadix2(small);
    const std::vector<Complex> expected{{10, 0}, {-2, 2}, {-2, 0}, {-2, -2}};
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(small[k].real(), expected[k].real(), 1e-14);
        EXPECT_NEAR(small[k].imag(), expected[k].imag(), 1e-14);
    }
    // An impulse at index 1 of 8: every output bin has its own twiddle,
    // which a wrong bit-reversal puts in the wrong place.
    std::vector<Complex> impulse(8);
    impulse[1] = 1.0;
    fftRadix2(impulse);
    for (int k = 0; k < 8; ++k)
        EXPECT_LT(std::abs(impulse[k] - std::polar(1.0, -2.0 * pi * k / 8)), 1e-15);

    for (std::size_t n : {1u, 2u, 16u, 256u, 1024u}) {
        std::vector<Complex> x(n);
        for (std::size_t i = 0; i < n; ++i)
            x[i] = Complex(std::sin(1.3 * double(i) + 0.2), std::cos(0.7 * double(i) * double(i)));
        const std::vector<Complex> direct = naiveDft(x, -1.0);
        fftRadix2(x);
        double worst = 0.0;
        for (std::size_t k = 0; k < n; ++k) worst = std::max(worst, std::abs(x[k] - direct[k]));
        EXPECT_LT(worst, 1e-10) << "size " << n;
    }
}

namespace {

// prepareData's spectrum of one trace written out step by step the plain way:
// four whole filter passes, decimation, the taper formula, and a transform
// that accumulates its twiddle afresh in every block.
std::vector<Complex> plainSpectrum(std::vector<double> series, int d, double alpha,
                                   std::size_t fftSize) {
    double sum = 0.0;
    for (double s : series) sum += s;
    const double mean = sum / static_cast<double>(series.size());
    for (double &s : series) s -= mean;
    if (d > 1)
        for (bool reverse : {false, false, true, true}) onePolePass(series, alpha, reverse);
    const std::size_t m = (series.size() + d - 1) / d, l = std::max<std::size_t>(m / 20, 1);
    std::vector<Complex> a(fftSize);
    for (std::size_t j = 0; j < m; ++j) {
        double w = 1.0;
        if (j < l)
            w = 0.5 * (1.0 - std::cos(pi * double(j) / double(l)));
        else if (j + l >= m)
            w = 0.5 * (1.0 - std::cos(pi * double(m - 1 - j) / double(l)));
        a[j] = Complex(series[j * d] * w, 0.0);
    }
    for (std::size_t i = 1, j = 0; i < fftSize; ++i) {
        std::size_t bit = fftSize >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (j > i) std::swap(a[i], a[j]);
    }
    for (std::size_t len = 2; len <= fftSize; len <<= 1) {
        const Complex step(std::cos(-2.0 * pi / double(len)), std::sin(-2.0 * pi / double(len)));
        for (std::size_t start = 0; start < fftSize; start += len) {
            Complex w(1.0, 0.0);
            for (std::size_t j = 0; j < len / 2; ++j) {
                const Complex u = a[start + j], v = a[start + j + len / 2] * w;
                a[start + j] = u + v;
                a[start + j + len / 2] = u - v;
                w = w * step;
            }
        }
    }
    return a;
}

}  // namespace

// Images are reproducible bit for bit, so the spectra must round exactly as
// the steps written out one by one do, whatever shortcuts the code takes.
TEST(Prepare, SpectraRoundAsThePlainStepsDo) {
    struct Case {
        double interval, fmax;
        std::size_t samples;
        int decimation;
    };
    for (const Case &c : {Case{0.004, 100.0, 1000, 1},
                          {0.001, 100.0, 1000, 2},
                          {0.001, 40.0, 1003, 5},
                          {0.00025, 20.0, 4099, 32}}) {
        SCOPED_TRACE(c.samples);
        const std::vector<double> raw = wiggle(c.samples, 37);
        const PreparedData p = prepareData(recordOf(c.interval, {raw, wiggle(c.samples + 5, 11)}),
                                           c.fmax);
        ASSERT_EQ(p.decimation, c.decimation);
        const double fc = 1.25 * c.fmax;
        const double alpha = 1.0 - std::exp(-2.0 * pi * fc * c.interval);
        const std::vector<Complex> expected = plainSpectrum(raw, c.decimation, alpha, p.fftSize);
        ASSERT_EQ(p.spectra[0].size(), expected.size());
        EXPECT_EQ(std::memcmp(p.spectra[0].data(), expected.data(), expected.size() * sizeof(Complex)),
                  0);
    }
}

// --- limits and grid

TEST(Limits, DefaultsFollowTheSampleInterval) {
    struct Case {
        double interval, fmax;
    };
    for (const Case &c : {Case{0.001, 100.0}, {0.004, 100.0}, {0.008, 56.25}, {0.1, 4.5}}) {
        const AnalysisParams limits = defaultParams(c.interval);
        EXPECT_EQ(limits.fmin, 5.0);
        EXPECT_DOUBLE_EQ(limits.fmax, c.fmax) << c.interval;
        EXPECT_EQ(limits.vmin, 50.0);
        EXPECT_EQ(limits.vmax, 1500.0);
    }
}

TEST(Limits, ValidityIsStrictAndRejectsNaN) {
    struct Case {
        AnalysisParams limits;
        bool valid;
    };
    const Case cases[] = {
        {{5, 100, 50, 1500}, true},        {{0.001, 499.999, 0.001, 0.002}, true},
        {{0, 100, 50, 1500}, false},       {{-5, 100, 50, 1500}, false},
        {{50, 50, 50, 1500}, false},       {{60, 50, 50, 1500}, false},
        {{5, 500, 50, 1500}, false},  // the Nyquist frequency itself
        {{5, 100, 0, 1500}, false},        {{5, 100, 1500, 1500}, false},
        {{5, 100, 1600, 1500}, false},     {{notNumber, 100, 50, 1500}, false},
        {{5, notNumber, 50, 1500}, false}, {{5, 100, notNumber, 1500}, false},
        {{5, 100, 50, notNumber}, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(validParams(c.limits, 0.001), c.valid)
            << c.limits.fmin << " " << c.limits.fmax << " " << c.limits.vmin << " " << c.limits.vmax;
    EXPECT_FALSE(validParams(defaultParams(0.1), 0.1));
}

// The dialog names the first rule broken, so the order of the rules counts.
TEST(Limits, FaultIsTheFirstRuleBroken) {
    const std::pair<AnalysisParams, LimitsFault> cases[] = {
        {{5, 100, 50, 1500}, LimitsFault::NoFault},
        {{0, 100, 50, 1500}, LimitsFault::NotPositive},
        {{60, 50, -1, 1500}, LimitsFault::NotPositive},
        {{5, 100, 50, notNumber}, LimitsFault::NotPositive},
        {{60, 50, 50, 1500}, LimitsFault::MinNotBelowMax},
        {{5, 600, 1500, 1500}, LimitsFault::MinNotBelowMax},
        {{5, 500, 50, 1500}, LimitsFault::AboveNyquist},
        {{5, 499.999, 50, 1500}, LimitsFault::NoFault},
    };
    for (const auto &c : cases) EXPECT_EQ(limitsFault(c.first, 500.0), c.second) << c.first.fmax;
}

TEST(Limits, GridShrinksWithTheTraceCount) {
    struct Case {
        std::size_t traces;
        int nf, nv;
    };
    for (const Case &c : {Case{1, 110, 130},
                          {24, 110, 130},
                          {25, 88, 104},
                          {48, 88, 104},
                          {49, 76, 92},
                          {1000, 76, 92}}) {
        const GridSize grid = gridSizeFor(c.traces);
        EXPECT_EQ(grid.frequencyCount, c.nf) << c.traces;
        EXPECT_EQ(grid.velocityCount, c.nv) << c.traces;
    }
}

// --- transform

TEST(Transform, FailsWithoutSpectra) {
    EXPECT_THAT([] { phaseShift(PreparedData{}, AnalysisParams{}, 110, 130); },
                ThrowsMessage<std::runtime_error>("No prepared traces"));
}

TEST(Transform, HeaderAndSingleTraceGrid) {
    const PreparedData prepared = prepareData(recordOf(0.001, {wiggle(1000, 20)}), 100.0);
    const Dispersion d = phaseShift(prepared, AnalysisParams{5, 100, 50, 1500}, 110, 130);
    EXPECT_EQ(d.frequencyCount, 110);
    EXPECT_EQ(d.velocityCount, 130);
    EXPECT_EQ(d.fmin, 5.0);
    EXPECT_EQ(d.fmax, 100.0);
    EXPECT_EQ(d.vmin, 50.0);
    EXPECT_EQ(d.vmax, 1500.0);
    EXPECT_EQ(d.amplitude, std::vector<double>(110 * 130, 0.0));
}

// Two traces with equal phasors at offsets 0 and x: the cell at (v, f) is
// |cos(pi f x / v)|, which shows the frequency and velocity of every cell and
// that omega comes from the column frequency, not from the bin.
TEST(Transform, CellsFollowTheColumnAndRowAxes) {
    const double x = 37.0;
    const PreparedData prepared = flatSpectra({{3, -4}, {3, -4}}, {0.0, x}, 1 << 15, 0.01);
    struct Case {
        AnalysisParams limits;
        int nf, nv;
    };
    for (const Case &c : {Case{{5, 100, 50, 1500}, 110, 130}, {{5.003, 9, 50, 1500}, 1, 1}}) {
        const Dispersion d = phaseShift(prepared, c.limits, c.nf, c.nv);
        for (int col = 0; col < c.nf; ++col)
            for (int row = 0; row < c.nv; ++row) {
                const double f = c.limits.fmin + 95.0 * col / 109.0;
                const double v = c.limits.vmin + 1450.0 * row / 129.0;
                ASSERT_NEAR(cell(d, row, col), std::fabs(std::cos(pi * f * x / v)), 1e-9)
                    << "row " << row << " column " << col;
            }
    }
}

// Columns at 0 .. 10 Hz with 1 Hz bins of a 16-bin spectrum: bin 0 and bins
// from 8 up stay empty; identical traces at one offset stack to 1.
TEST(Transform, OnlyBinsBetweenZeroAndNyquistAreUsed) {
    const PreparedData prepared = flatSpectra({{1, 2}, {1, 2}, {1, 2}}, {5, 5, 5}, 16, 1.0);
    const Dispersion d = phaseShift(prepared, AnalysisParams{0, 10, 50, 1500}, 11, 7);
    for (int col = 0; col < 11; ++col)
        for (int row = 0; row < 7; ++row) {
            if (col >= 1 && col <= 7)
                EXPECT_NEAR(cell(d, row, col), 1.0, 1e-12) << col;
            else
                EXPECT_EQ(cell(d, row, col), 0.0) << col;
        }
    const PreparedData single = flatSpectra({{1, 2}, {1, 2}}, {5, 5}, 1, 1.0);
    EXPECT_EQ(phaseShift(single, AnalysisParams{0.1, 10, 50, 1500}, 11, 7).amplitude,
              std::vector<double>(77, 0.0));
}

// One column at fmin; only bins 1, 3, 7 and the Nyquist bin 8 hold energy.
TEST(Transform, NearestBinRoundsHalvesAwayFromZero) {
    PreparedData prepared = flatSpectra({0.0, 0.0}, {4, 4}, 16, 1.0);
    for (auto &spectrum : prepared.spectra)
        for (int b : {1, 3, 7, 8}) spectrum[b] = Complex(0.6, 0.8);
    struct Case {
        double f;
        bool computed;
    };
    for (const Case &c : {Case{0.4, false},
                          {0.5, true},
                          {1.4, true},
                          {1.6, false},
                          {2.5, true},
                          {3.5, false},
                          {6.5, true},
                          {7.5, false},
                          {8.2, false},
                          {-0.6, false}}) {
        const Dispersion d = phaseShift(prepared, AnalysisParams{c.f, c.f + 1, 50, 1500}, 1, 3);
        for (double value : d.amplitude)
            if (c.computed)
                EXPECT_NEAR(value, 1.0, 1e-12) << c.f;
            else
                EXPECT_EQ(value, 0.0) << c.f;
    }
}

// Silent traces count neither in the sum nor in K; one usable trace is not
// enough for a column.
TEST(Transform, SilentTracesAreLeftOut) {
    struct Case {
        std::vector<Complex> bins;
        double expected;
    };
    const Case cases[] = {
        {{{1, 1}, {1, 1}, {0, 0}}, 1.0},
        {{{0, 0}, {2, -1}, {1e-31, 0}, {2, -1}}, 1.0},
        {{{1e-29, 0}, {1, 0}}, 1.0},  // tiny but usable, same phase
        {{{0, 0}, {3, 4}, {0, 0}}, 0.0},
    };
    for (const Case &c : cases) {
        const PreparedData prepared = flatSpectra(c.bins, std::vector<double>(c.bins.size(), 12.0), 64,
                                                  1.0);
        const Dispersion d = phaseShift(prepared, AnalysisParams{10, 20, 100, 200}, 3, 4);
        for (double value : d.amplitude) EXPECT_NEAR(value, c.expected, 1e-12) << c.bins.size();
    }
}

// A plane wave of velocity V has phase -2 pi f x / V at offset x; the stack
// undoes it and peaks at V, not at -V or anywhere else.
TEST(Transform, PlaneWavePeaksAtItsVelocity) {
    const double f = 12.0, velocity = 240.0;
    std::vector<Complex> bins;
    std::vector<double> offsets;
    for (int t = 0; t < 24; ++t) {
        offsets.push_back(5.0 + 2.0 * t);
        bins.push_back(std::polar(2.0 + t, -2.0 * pi * f * offsets.back() / velocity));
    }
    PreparedData prepared;
    for (const Complex &b : bins) prepared.spectra.emplace_back(64, b);
    prepared.offsets = offsets;
    prepared.fftSize = 64;
    prepared.frequencyStep = 1.0;
    const Dispersion d = phaseShift(prepared, AnalysisParams{f, f + 1, 140, 340}, 1, 201);
    int best = 0;
    for (int row = 0; row < 201; ++row)
        if (cell(d, row, 0) > cell(d, best, 0)) best = row;
    EXPECT_EQ(best, 100);
    EXPECT_NEAR(cell(d, 100, 0), 1.0, 1e-12);
}

// --- column peaks

TEST(Peaks, LargestValuePerColumnFromZero) {
    Dispersion d;
    d.frequencyCount = 3;
    d.velocityCount = 3;
    d.amplitude = {notNumber, -2,        0.2,  //
                   -1,        notNumber, 0.9,  //
                   0.5,       -3,        0.1};
    EXPECT_EQ(columnPeaks(d), (std::vector<double>{0.5, 0.0, 0.9}));

    d.velocityCount = 0;
    d.amplitude.clear();
    EXPECT_EQ(columnPeaks(d), std::vector<double>(3, 0.0));
    d.frequencyCount = 0;
    EXPECT_TRUE(columnPeaks(d).empty());
}

// --- threads

namespace {

// Bit for bit, so that -0.0 against 0.0 or one NaN against another counts.
template <typename T>
bool sameBits(const std::vector<T> &a, const std::vector<T> &b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

// SORVANE_THREADS set to value (nullptr: unset) for one scope.
struct ThreadsVariable {
    explicit ThreadsVariable(const char *value) {
        if (const char *old = std::getenv("SORVANE_THREADS")) saved = old, wasSet = true;
        if (value)
            setenv("SORVANE_THREADS", value, 1);
        else
            unsetenv("SORVANE_THREADS");
    }
    ~ThreadsVariable() {
        if (wasSet)
            setenv("SORVANE_THREADS", saved.c_str(), 1);
        else
            unsetenv("SORVANE_THREADS");
    }
    std::string saved;
    bool wasSet = false;
};

}  // namespace

// Columns and traces are independent, so every thread count gives the same
// bits as one thread: spectra, grid and the pipeline's analysis, on gathers
// large enough to be shared out (one trace: every column stays empty).
TEST(Threads, ResultsAreTheSameOnAnyNumberOfThreads) {
    for (int traces : {1, 24, 96}) {
        GatherShape shape;
        shape.traces = traces;
        shape.samples = 2048;
        const Seg2Data record = parseSeg2(buildSeg2(syntheticGather(shape)));
        const AnalysisParams limits = defaultParams(record.sampleInterval);
        const GridSize grid = gridSizeFor(record.traces.size());
        const PreparedData one = prepareData(record, limits.fmax, 1);
        const Dispersion single = phaseShift(one, limits, grid.frequencyCount, grid.velocityCount, 1);
        if (traces > 1) {
            EXPECT_GT(*std::max_element(single.amplitude.begin(), single.amplitude.end()), 0.5);
        }
        for (int threads : {2, 3, 8, 200}) {
            SCOPED_TRACE(std::to_string(traces) + " traces on " + std::to_string(threads) + " threads");
            const PreparedData many = prepareData(record, limits.fmax, threads);
            ASSERT_EQ(many.spectra.size(), one.spectra.size());
            for (std::size_t t = 0; t < one.spectra.size(); ++t)
                ASSERT_TRUE(sameBits(many.spectra[t], one.spectra[t])) << "trace " << t;
            EXPECT_TRUE(sameBits(many.offsets, one.offsets));
            EXPECT_TRUE(sameBits(
                phaseShift(one, limits, grid.frequencyCount, grid.velocityCount, threads).amplitude,
                single.amplitude));
            EXPECT_TRUE(
                sameBits(analyse(record, limits, threads).dispersion.amplitude, single.amplitude));
        }
    }
}

// The pick's bins and points are independent too: the same curve, bit for
// bit, on any number of threads.
TEST(Threads, PickedCurveIsTheSameOnAnyNumberOfThreads) {
    GatherShape shape;
    shape.samples = 4000;
    const Seg2Data record = parseSeg2(buildSeg2(syntheticGather(shape)));
    const AnalysisParams limits = defaultParams(record.sampleInterval);
    const PreparedData padded = preparePadded(record, limits.fmax, 0.5, 1);
    const DispersionCurve one = pickCurve(padded, limits, 1);
    ASSERT_GT(one.points.size(), 100u);
    auto numbers = [](const DispersionCurve &curve) {
        std::vector<double> all;
        for (const CurvePoint &p : curve.points)
            all.insert(all.end(), {p.frequency, p.velocity, p.velocityLow, p.velocityHigh, p.wavelength,
                                   p.coherence});
        return all;
    };
    auto flags = [](const DispersionCurve &curve) {
        std::vector<std::string> all;
        for (const CurvePoint &p : curve.points) all.push_back(flagText(p.flags));
        return all;
    };
    for (int threads : {2, 3, 8}) {
        const DispersionCurve many = pickCurve(padded, limits, threads);
        EXPECT_TRUE(sameBits(numbers(many), numbers(one))) << threads;
        EXPECT_EQ(flags(many), flags(one)) << threads;
    }
    // Picks inside the pieces of another call, each asking for more helpers
    // than are free: the worker of the ridge search, which waits for the
    // scans, scans them itself, so every pick ends, with the same curve.
    std::vector<DispersionCurve> nested(6);
    forEachIndex(nested.size(), 6, [&](std::size_t i) { nested[i] = pickCurve(padded, limits, 8); });
    for (const DispersionCurve &curve : nested) {
        EXPECT_TRUE(sameBits(numbers(curve), numbers(one)));
        EXPECT_EQ(flags(curve), flags(one));
    }
    // A pick that takes the record gives its samples back as it goes, and
    // the same curve.
    for (int threads : {1, 3}) {
        Seg2Data taken = record;
        const DispersionCurve emptied = pickCurve(std::move(taken), limits, threads);
        EXPECT_TRUE(sameBits(numbers(emptied), numbers(one))) << threads;
        EXPECT_EQ(flags(emptied), flags(one)) << threads;
        ASSERT_EQ(taken.traces.size(), record.traces.size());
        for (const Trace &trace : taken.traces) EXPECT_EQ(trace.samples.capacity(), 0u);
    }
}

TEST(Threads, CountComesFromSorvaneThreadsOrTheProcessors) {
    int processors = 0;
    {
        ThreadsVariable unset(nullptr);
        processors = transformThreads();
        EXPECT_GE(processors, 1);
        EXPECT_LE(processors, static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
    }
    struct Case {
        const char *value;
        int expected;  // 0: the processors
    };
    for (const Case &c : {Case{"1", 1},
                          {"3", 3},
                          {"64", 64},
                          {"007", 7},
                          {"0", 0},
                          {"-2", 0},
                          {"", 0},
                          {"two", 0},
                          {"4x", 0},
                          {" 2", 0},
                          {"+2", 0},
                          {"2.5", 0},
                          {"99999999999999999999", 0}}) {
        ThreadsVariable set(c.value);
        EXPECT_EQ(transformThreads(), c.expected ? c.expected : processors) << '"' << c.value << '"';
    }
}

// A worker's number is below the threads used, and no two pieces that run
// at the same time share one, so a stage may keep a scratch buffer a worker;
// helpers started ahead of a call take part in it.
TEST(Threads, PiecesRunningAtOnceNeverShareAWorker) {
    startHelpers(4);
    for (int threads : {1, 2, 5}) {
        std::vector<std::atomic<bool>> busy(static_cast<std::size_t>(threads));
        std::atomic<std::size_t> clashes{0}, outside{0}, pieces{0}, byHelpers{0};
        forEachIndexOnWorkers(300, threads, [&](std::size_t i, std::size_t worker) {
            if (worker >= busy.size()) {
                ++outside;
                return;
            }
            if (busy[worker].exchange(true)) ++clashes;
            if (worker != 0) ++byHelpers;
            // The first piece waits (10 s at most) for a helper to take one,
            // so that a helper that never joins shows however loaded the
            // machine is.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (i == 0 && threads > 1 && byHelpers.load() == 0 &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            busy[worker] = false;
            ++pieces;
        });
        EXPECT_EQ(outside.load(), 0u) << threads;
        EXPECT_EQ(clashes.load(), 0u) << threads;
        EXPECT_EQ(pieces.load(), 300u) << threads;
        EXPECT_EQ(byHelpers.load() > 0, threads > 1) << threads;
    }
}

// The share of threads grows with the square root of the work, never below
// one, above the pieces or above the threads given.
TEST(Threads, UsefulThreadsFollowTheWork) {
    struct Case {
        std::size_t work, perThread, pieces;
        int threads, expected;
    };
    for (const Case &c : {Case{0, 16384, 110, 15, 1},
                          {16384, 16384, 110, 15, 1},
                          {343200, 16384, 110, 15, 5},  // the default grid of 24 traces
                          {343200, 16384, 110, 2, 2},
                          {100 * 16384, 16384, 110, 64, 10},
                          {100 * 16384, 16384, 3, 64, 3},
                          {100, 0, 110, 64, 10},
                          {100 * 16384, 16384, 110, 0, 1},
                          {100 * 16384, 16384, 0, 8, 1}}) {
        EXPECT_EQ(usefulThreads(c.work, c.perThread, c.pieces, c.threads), c.expected)
            << c.work << " " << c.perThread << " " << c.pieces << " " << c.threads;
    }
}

TEST(Threads, EveryPieceRunsOnceAndTheFirstFailureReachesTheCaller) {
    for (int threads : {1, 2, 5}) {
        std::mutex lock;
        std::vector<std::size_t> order;
        forEachIndex(100, threads, [&](std::size_t i) {
            std::lock_guard<std::mutex> hold(lock);
            order.push_back(i);
        });
        if (threads == 1) {
            std::vector<std::size_t> increasing(100);
            for (std::size_t i = 0; i < 100; ++i) increasing[i] = i;
            EXPECT_EQ(order, increasing);
        }
        std::sort(order.begin(), order.end());
        EXPECT_EQ(std::unique(order.begin(), order.end()), order.end()) << threads;
        EXPECT_EQ(order.size(), 100u) << threads;

        EXPECT_THAT(
            [&] {
                forEachIndex(100, threads, [](std::size_t i) {
                    if (i == 37) throw std::runtime_error("piece 37");
                });
            },
            ThrowsMessage<std::runtime_error>("piece 37"))
            << threads;
    }
}
