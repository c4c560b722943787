// The picked dispersion curve: where it lies on generated gathers of known
// phase velocity (one mode, two modes, arrays whose aliases are as strong as
// the wave), what its flags say about the array, how exactly a peak and its
// half-power bounds are measured, and how close it comes to the true
// fundamental mode of the benchmark gathers.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "support.h"

using namespace sorvane;

namespace {

// The stack amplitude at one frequency and velocity, from the transform.
double stackAt(const PreparedData &prepared, double frequency, double velocity) {
    return phaseShift(prepared, AnalysisParams{frequency, frequency, velocity, velocity}, 1, 1)
        .amplitude[0];
}

// Plane waves of the given velocities (m/s) and amplitudes crossing traces
// at the offsets, written straight into spectra of 0.25 Hz bins.
PreparedData planeWaves(const std::vector<double> &offsets, const std::vector<double> &velocities,
                        const std::vector<double> &amplitudes) {
    PreparedData prepared;
    prepared.fftSize = 1024;
    prepared.frequencyStep = 0.25;
    prepared.offsets = offsets;
    for (double x : offsets) {
        std::vector<std::complex<double>> spectrum(prepared.fftSize);
        for (std::size_t b = 1; b < prepared.fftSize / 2; ++b) {
            const double omega = 2 * pi * static_cast<double>(b) * prepared.frequencyStep;
            for (std::size_t m = 0; m < velocities.size(); ++m)
                spectrum[b] += std::polar(amplitudes[m], -omega * x / velocities[m]);
        }
        prepared.spectra.push_back(spectrum);
    }
    return prepared;
}

std::vector<double> evenOffsets(int count, double first, double spacing) {
    std::vector<double> offsets;
    for (int i = 0; i < count; ++i) offsets.push_back(first + spacing * i);
    return offsets;
}

double relativeError(double value, double truth) {
    return std::fabs(value - truth) / truth;
}

}  // namespace

// --- array limits and flag names

TEST(ArrayLimits, FromTheSortedOffsets) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char *name;
        std::vector<double> offsets;
        double minSpacing, meanOffset, length;
    } cases[] = {
        {"even line", {10, 12, 14, 16}, 2, 13, 6},
        {"reversed, uneven", {30, 5, 10, 7}, 2, 13, 25},
        {"receivers at one offset", {10, 10, 10.0000000001, 13, 20}, 3, 12.6, 10},
        {"split spread", {5, 3, 1, 1, 3, 5}, 2, 3, 4},
        {"not a number left out", {nan, 4, 10, std::numeric_limits<double>::infinity()}, 6, 7, 6},
        {"one offset", {10}, 0, 0, 0},
        {"none", {}, 0, 0, 0},
        {"all equal", {7, 7, 7}, 0, 7, 0},
    };
    for (const Case &c : cases) {
        const ArrayLimits array = arrayLimits(c.offsets);
        EXPECT_NEAR(array.minSpacing, c.minSpacing, 1e-9) << c.name;
        EXPECT_NEAR(array.meanOffset, c.meanOffset, 1e-9) << c.name;
        EXPECT_NEAR(array.length, c.length, 1e-9) << c.name;
    }
}

TEST(CurveFlags, NamesInVocabularyOrder) {
    EXPECT_EQ(flagText(CurveFlags{}), "");
    EXPECT_EQ(flagText(CurveFlags{false, false, false, false, true}), "edge");
    EXPECT_EQ(flagText(CurveFlags{true, true, false, false, false}), "aliased;near_field");
    EXPECT_EQ(flagText(CurveFlags{true, true, true, true, true}),
              "aliased;near_field;long_wavelength;low_coherence;edge");
    EXPECT_EQ(flagText(CurveFlags{false, false, true, true, false}), "long_wavelength;low_coherence");
}

// Three times the mean stack of N random unit phasors, sqrt(pi / (4 N)).
TEST(CurveFlags, CoherenceThresholdFollowsTheTraceCount) {
    EXPECT_NEAR(coherenceThreshold(24), 0.5427, 1e-4);
    EXPECT_NEAR(coherenceThreshold(48), 0.3837, 1e-4);
    EXPECT_NEAR(coherenceThreshold(96), 0.2713, 1e-4);
    EXPECT_EQ(coherenceThreshold(7), 1.0);  // no record of 7 traces passes it
    EXPECT_EQ(coherenceThreshold(0), 1.0);
}

// --- measuring one peak

// A noise-free plane wave: the peak to 0.1 m/s, its bounds where the stack
// falls to 1/sqrt(2) of the peak, a point on every bin of the band.
TEST(Curve, PlaneWavePeakAndHalfPowerBounds) {
    const std::vector<double> offsets = evenOffsets(24, 10, 2);
    const PreparedData prepared = planeWaves(offsets, {230}, {1});
    const AnalysisParams limits{10, 40, 50, 1500};
    const DispersionCurve curve = pickCurve(prepared, limits);
    ASSERT_EQ(curve.points.size(), 121u);  // 10 to 40 Hz in 0.25 Hz bins
    for (std::size_t i = 0; i < curve.points.size(); ++i) {
        const CurvePoint &p = curve.points[i];
        SCOPED_TRACE(p.frequency);
        EXPECT_EQ(p.frequency, 10 + 0.25 * static_cast<double>(i));
        EXPECT_NEAR(p.velocity, 230, 0.1);
        EXPECT_NEAR(p.coherence, 1, 1e-6);
        EXPECT_DOUBLE_EQ(p.wavelength, p.velocity / p.frequency);
        ASSERT_LT(p.velocityLow, p.velocity);
        ASSERT_GT(p.velocityHigh, p.velocity);
        for (double bound : {p.velocityLow, p.velocityHigh})
            EXPECT_NEAR(stackAt(prepared, p.frequency, bound), p.coherence / std::sqrt(2.0), 2e-3);
        // The half-power width of a uniform line of N x d = 48 m is
        // 0.886 / (f x 48 m) in slowness.
        const double width = 1 / p.velocityLow - 1 / p.velocityHigh;
        EXPECT_NEAR(width * p.frequency * 48, 0.886, 0.01);
    }
}

// A wave faster than vmax peaks on the window's end; a wave inside the
// window whose lobe reaches past vmin has a bound on vmin.
TEST(Curve, PeaksAndBoundsOnTheWindowEndsAreEdges) {
    const std::vector<double> offsets = evenOffsets(24, 10, 2);
    struct Case {
        const char *name;
        double velocity;
        AnalysisParams limits;
        double peak, low, high;  // m/s; NaN: not checked
    } cases[] = {
        {"faster than vmax", 900, {20, 30, 100, 600}, 600, std::nan(""), 600},
        {"lobe past vmin", 105, {10, 12, 100, 600}, 105, 100, std::nan("")},
    };
    for (const Case &c : cases) {
        const DispersionCurve curve = pickCurve(planeWaves(offsets, {c.velocity}, {1}), c.limits);
        ASSERT_FALSE(curve.points.empty()) << c.name;
        for (const CurvePoint &p : curve.points) {
            EXPECT_NEAR(p.velocity, c.peak, 0.1) << c.name << " " << p.frequency;
            if (!std::isnan(c.low)) {
                EXPECT_EQ(p.velocityLow, c.low) << c.name;
            }
            if (!std::isnan(c.high)) {
                EXPECT_EQ(p.velocityHigh, c.high) << c.name;
            }
            EXPECT_TRUE(p.flags.edge) << c.name << " " << p.frequency;
        }
    }
}

// Where nothing can be resolved there is no point rather than a guess.
TEST(Curve, NoPointWithoutACrediblePeak) {
    // Receivers at one offset: every velocity stacks alike.
    EXPECT_TRUE(pickCurve(planeWaves({10, 10, 10}, {200}, {1}), {5, 50, 50, 1500}).points.empty());
    // One trace, and silent traces.
    EXPECT_TRUE(pickCurve(planeWaves({10}, {200}, {1}), {5, 50, 50, 1500}).points.empty());
    EXPECT_TRUE(
        pickCurve(planeWaves(evenOffsets(24, 10, 1), {200}, {0}), {5, 50, 50, 1500}).points.empty());
    // A band between two bins.
    EXPECT_TRUE(pickCurve(planeWaves(evenOffsets(24, 10, 1), {200}, {1}), {10.05, 10.2, 50, 1500})
                    .points.empty());
}

// A position that is not a number leaves its trace out of the stack and of
// the array's limits; the others still give the wave.
TEST(Curve, TracesWithoutAFiniteOffsetAreLeftOut) {
    std::vector<double> offsets = evenOffsets(24, 10, 2);
    PreparedData prepared = planeWaves(offsets, {230}, {1});
    prepared.offsets[3] = std::numeric_limits<double>::quiet_NaN();
    prepared.offsets[23] = std::numeric_limits<double>::infinity();
    const DispersionCurve curve = pickCurve(prepared, {10, 20, 50, 1500});
    EXPECT_DOUBLE_EQ(curve.array.length, 44);
    EXPECT_DOUBLE_EQ(curve.coherenceThreshold, coherenceThreshold(22));
    ASSERT_EQ(curve.points.size(), 41u);
    for (const CurvePoint &p : curve.points) EXPECT_NEAR(p.velocity, 230, 0.1) << p.frequency;
}

// Random phases: the strongest ridge through noise is made of peaks that
// the coherence threshold flags, all but a few per cent.
TEST(Curve, NoiseIsFlaggedLowCoherence) {
    for (int traces : {12, 24, 48}) {
        PreparedData noise = planeWaves(evenOffsets(traces, 10, 1), {200}, {1});
        std::mt19937 random(7);
        std::uniform_real_distribution<double> phase(0, 2 * pi);
        for (std::vector<std::complex<double>> &spectrum : noise.spectra)
            for (std::complex<double> &bin : spectrum) bin = std::polar(1.0, phase(random));
        const DispersionCurve curve = pickCurve(noise, {5, 100, 50, 1500});
        std::size_t flagged = 0;
        for (const CurvePoint &p : curve.points) flagged += p.flags.lowCoherence;
        EXPECT_GE(flagged, 0.95 * static_cast<double>(curve.points.size())) << traces << " traces";
    }
}

// --- generated gathers of known phase velocity

// One mode on four arrays: the pick is within 1 % of the generator's curve
// wherever no flag is set, and each flag appears where the true wavelength
// says it must (with a 5 % margin for the picked one). Above 80 Hz the
// generator's band has faded into its noise.
TEST(Curve, GeneratedGathersOnShortLongAndCoarseArrays) {
    struct Case {
        const char *name;
        int traces;
        double spacing, firstOffset;
        const char *expectedFlags;  // flags this geometry must show in 5-80 Hz
    } cases[] = {
        {"24 x 1 m", 24, 1, 10, "near_field long_wavelength"},
        {"short: 24 x 0.5 m", 24, 0.5, 5, "near_field long_wavelength"},
        {"long: 48 x 2 m", 48, 2, 10, "aliased near_field long_wavelength"},
        {"coarse: 24 x 4 m", 24, 4, 10, "aliased near_field long_wavelength"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        GatherShape shape;
        shape.traces = c.traces;
        shape.spacing = c.spacing;
        shape.firstOffset = c.firstOffset;
        const Seg2Data record = parseSeg2(buildSeg2(syntheticGather(shape)));
        const AnalysisParams limits{5, 80, 50, 1500};
        const DispersionCurve curve = pickCurve(record, limits);
        const ArrayLimits &array = curve.array;
        EXPECT_DOUBLE_EQ(array.minSpacing, c.spacing);
        EXPECT_DOUBLE_EQ(array.length, c.spacing * (c.traces - 1));

        // 1000 samples at 2 ms after decimation give 0.98 Hz bins, padded to 0.49 Hz.
        const double step = 1 / (1024 * 0.002);
        EXPECT_GE(curve.points.size(), static_cast<std::size_t>(0.95 * 75 / step));
        std::string seen;
        int unflagged = 0;
        for (const CurvePoint &p : curve.points) {
            SCOPED_TRACE(p.frequency);
            EXPECT_DOUBLE_EQ(std::remainder(p.frequency, step), 0.0);
            const double truth = sampleVelocity(p.frequency), wavelength = truth / p.frequency;
            if (flagText(p.flags).empty()) {
                ++unflagged;
                EXPECT_LE(relativeError(p.velocity, truth), 0.01)
                    << p.velocity << " m/s, true " << truth;
            }
            const struct {
                bool flag;
                double value, limit;  // flag set when value > limit
                const char *name;
            } rules[] = {
                {p.flags.aliased, 2 * array.minSpacing, wavelength, "aliased"},
                {p.flags.nearField, wavelength, array.meanOffset, "near_field"},
                {p.flags.longWavelength, wavelength, array.length, "long_wavelength"},
            };
            for (const auto &rule : rules) {
                if (rule.value > 1.05 * rule.limit) {
                    EXPECT_TRUE(rule.flag) << rule.name;
                }
                if (rule.value < 0.95 * rule.limit) {
                    EXPECT_FALSE(rule.flag) << rule.name;
                }
                if (rule.flag && seen.find(rule.name) == std::string::npos)
                    seen += rule.name + std::string(" ");
            }
        }
        EXPECT_GE(unflagged, 40);
        for (const std::string name : {"aliased", "near_field", "long_wavelength"})
            EXPECT_EQ(seen.find(name) != std::string::npos,
                      std::string(c.expectedFlags).find(name) != std::string::npos)
                << name;
    }
}

// On a 4 m line the wave has ghosts at slowness 1 / v +- 1 / (4 m x f) that
// stack exactly as high as the wave itself, inside the window from about
// 18 Hz (the slower ghost) and 60 Hz (the faster one): the strongest peak of
// a bin is a coin toss between them. The pick follows the wave across the
// whole band all the same.
TEST(Curve, CoarseUniformArrayIsNotLedOntoAliasGhosts) {
    GatherShape shape;
    shape.traces = 24;
    shape.spacing = 4;
    shape.samples = 2048;  // 0.49 Hz bins that are the generator's own frequencies
    const Seg2Data record = parseSeg2(buildSeg2(syntheticGather(shape)));
    const AnalysisParams limits{5, 85, 50, 1500};
    const PreparedData prepared = preparePadded(record, limits.fmax, 0.5);
    const DispersionCurve curve = pickCurve(prepared, limits);
    int ghosts = 0;
    for (const CurvePoint &p : curve.points) {
        if (p.frequency < 10) continue;  // near field
        const double truth = sampleVelocity(p.frequency);
        EXPECT_LE(relativeError(p.velocity, truth), 0.01) << p.frequency << " Hz";
        for (double sign : {-1.0, 1.0}) {
            const double ghost = 1 / (1 / truth + sign / (p.frequency * shape.spacing));
            if (ghost > limits.vmin && ghost < limits.vmax &&
                stackAt(prepared, p.frequency, ghost) >= 0.98 * stackAt(prepared, p.frequency, truth))
                ++ghosts;
        }
    }
    EXPECT_GE(ghosts, 150);  // the trap is there, in almost every bin from 18 Hz
}

// Two modes that come within a lobe of each other near 40 Hz: above it the
// fundamental bends away to slower velocities while the weaker higher mode
// carries on the way the merged peak was heading, a credible event that a
// tracker of the nearest peak would follow. The pick stays on mode 0.
TEST(Curve, HigherModeWhereTwoModesComeCloseDoesNotTakeThePick) {
    GatherShape shape;
    shape.traces = 48;
    shape.spacing = 1;
    shape.samples = 2048;
    const WaveMode mode0{{5, 20, 35, 40, 50, 90}, {500, 400, 330, 300, 210, 180}, 1.0};
    const WaveMode mode1{{5, 20, 35, 40, 50, 90}, {900, 700, 400, 320, 310, 290}, 0.8};
    shape.modes = {mode0, mode1};
    const Seg2Data record = parseSeg2(buildSeg2(syntheticGather(shape)));
    const AnalysisParams limits{5, 80, 50, 1500};
    const PreparedData prepared = preparePadded(record, limits.fmax, 0.5);
    const DispersionCurve curve = pickCurve(prepared, limits);
    int checked = 0, credible = 0;
    for (const CurvePoint &p : curve.points) {
        if (p.frequency < 45) continue;
        const double v0 = modeVelocity(mode0, p.frequency), v1 = modeVelocity(mode1, p.frequency);
        // Mode 1 bends the peak of mode 0 a little: within 2 %, not 1 %.
        EXPECT_LE(relativeError(p.velocity, v0), 0.02) << p.frequency << " Hz";
        EXPECT_GE(relativeError(p.velocity, v1), 0.15) << p.frequency << " Hz";
        ++checked;
        if (stackAt(prepared, p.frequency, v1) >= curve.coherenceThreshold) ++credible;
    }
    EXPECT_GE(checked, 70);
    EXPECT_GE(credible, checked / 2);
}

// --- benchmark gathers with their true fundamental mode

// With the default limits, inside the band of each gather where mode 0
// dominates: median and 90th percentile of |relative error| against the
// true mode 0, and how often the half-power bounds of the unflagged points
// hold the true velocity. Printed beside the plain fine-grid figures.
TEST(Curve, BenchmarkGathersFollowTheirFundamentalMode) {
    SKIP_WITHOUT_DATA("masw-benchmarks");
    int gathers = 0;
    std::printf("%-34s %9s %5s %13s %13s %9s\n", "gather", "band Hz", "bins", "median %", "p90 %",
                "in bounds");
    for (const BenchmarkGather &gather : benchmarkGathers("fine", "1500")) {
        SCOPED_TRACE(gather.name);
        const Seg2Data record = readSeg2(dataDir() + "/masw-benchmarks/" + gather.name + ".sg2");
        const DispersionCurve curve = pickCurve(record, defaultParams(record.sampleInterval));
        const PreparedData prepared = preparePadded(record, 100, 0.5);
        const double step = prepared.frequencyStep;
        const int bins =
            static_cast<int>(std::floor(gather.high / step) - std::ceil(gather.low / step)) + 1;
        std::vector<double> errors;
        int unflagged = 0, inside = 0;
        for (const CurvePoint &p : curve.points) {
            if (p.frequency < gather.low || p.frequency > gather.high) continue;
            const double truth = truthAt(gather.truth, p.frequency);
            errors.push_back(relativeError(p.velocity, truth));
            if (flagText(p.flags).empty()) {
                ++unflagged;
                inside += p.velocityLow <= truth && truth <= p.velocityHigh;
            }
        }
        ASSERT_GE(errors.size(), static_cast<std::size_t>(0.95 * bins));
        const double median = percentile(errors, 0.5), p90 = percentile(errors, 0.9);
        EXPECT_LE(median, 0.015);
        EXPECT_LE(p90, 0.03);
        ASSERT_GT(unflagged, 0);
        EXPECT_GE(inside, 0.9 * unflagged);
        std::printf("%-34s %4.1f-%4.1f %5zu %5.2f (%4.2f) %5.2f (%4.2f) %4d/%-4d\n", gather.name.c_str(),
                    gather.low, gather.high, errors.size(), 100 * median, 100 * gather.median, 100 * p90,
                    100 * gather.p90, inside, unflagged);
        ++gathers;
    }
    EXPECT_EQ(gathers, 24);
}
