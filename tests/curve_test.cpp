// The picked dispersion curve: where it lies on generated gathers of known
// phase velocity (one mode, two modes, arrays whose aliases are as strong as
// the wave), what its flags say about the array, how exactly a peak and its
// half-power bounds are measured, and how close it comes to the true
// fundamental mode of the benchmark gathers.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "accuracy.h"
#include "support.h"

using namespace sorvane;

namespace {

// The stack amplitude at one frequency and velocity, from the transform.
double stackAt(const PreparedData &prepared, double frequency, double velocity) {
    return phaseShift(prepared, AnalysisParams{frequency, frequency, velocity, velocity}, 1, 1)
        .amplitude[0];
}

// Surface-wave modes crossing traces at the offsets, each with a phase
// velocity (m/s) and an amplitude that may change with frequency (Hz),
// written straight into spectra of 0.25 Hz bins.
struct Mode {
    std::function<double(double)> velocity, amplitude;
};

PreparedData modalSpectra(const std::vector<double> &offsets, const std::vector<Mode> &modes) {
    PreparedData prepared;
    prepared.fftSize = 1024;
    prepared.frequencyStep = 0.25;
    prepared.offsets = offsets;
    for (double x : offsets) {
        std::vector<std::complex<double>> spectrum(prepared.fftSize);
        for (std::size_t b = 1; b < prepared.fftSize / 2; ++b) {
            const double f = static_cast<double>(b) * prepared.frequencyStep;
            for (const Mode &m : modes)
                spectrum[b] += std::polar(m.amplitude(f), -2 * pi * f * x / m.velocity(f));
        }
        prepared.spectra.push_back(spectrum);
    }
    return prepared;
}

// Plane waves of the given velocities (m/s) and amplitudes.
PreparedData planeWaves(const std::vector<double> &offsets, const std::vector<double> &velocities,
                        const std::vector<double> &amplitudes) {
    std::vector<Mode> modes;
    for (std::size_t m = 0; m < velocities.size(); ++m)
        modes.push_back(
            {[v = velocities[m]](double) { return v; }, [a = amplitudes[m]](double) { return a; }});
    return modalSpectra(offsets, modes);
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
    EXPECT_EQ(flagText(CurveFlags{true, true, true, true, true, true, true}),
              "aliased;near_field;long_wavelength;low_coherence;edge;higher_mode;mode_jump");
    EXPECT_EQ(flagText(CurveFlags{false, false, false, false, true, false, true}), "edge;mode_jump");
    // Ghosts are the points the stack cannot place; the figure leaves them faint.
    for (const CurveFlags &f : {CurveFlags{true}, CurveFlags{false, false, false, false, true}})
        EXPECT_TRUE(ghostFlag(f) && anyFlag(f)) << flagText(f);
    for (const CurveFlags &f : {CurveFlags{}, CurveFlags{false, true, true, true, false, true, true}})
        EXPECT_FALSE(ghostFlag(f)) << flagText(f);
    EXPECT_TRUE(anyFlag(CurveFlags{false, false, false, false, false, true}));
    EXPECT_TRUE(anyFlag(CurveFlags{false, false, false, false, false, false, true}));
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
// (for aliased, the true wave's ghosts) says it must, with a margin for the
// picked one. Above 80 Hz the generator's band has faded into its noise.
TEST(Curve, GeneratedGathersOnShortLongAndCoarseArrays) {
    struct Case {
        const char *name;
        int traces;
        double spacing, firstOffset;
        const char *expectedFlags;  // flags this geometry must show in 5-80 Hz
        int unflagged;              // at least
    } cases[] = {
        {"24 x 1 m", 24, 1, 10, "aliased near_field long_wavelength", 40},
        {"short: 24 x 0.5 m", 24, 0.5, 5, "near_field long_wavelength", 40},
        {"long: 48 x 2 m", 48, 2, 10, "aliased near_field long_wavelength", 40},
        // Alias ghosts compete from about 18 Hz.
        {"coarse: 24 x 4 m", 24, 4, 10, "aliased near_field long_wavelength", 8},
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
            // A ghost of the wave, at 1 / v + k / (f x spacing), competes
            // wherever it is well inside [0, 1 / vmin]: a forward wave
            // faster than vmax may be the real one. None within two lobes
            // of that range: nothing to compete with.
            const double lobe = 1 / (p.frequency * array.length), smax = 1 / limits.vmin;
            bool ghostInside = false, ghostNear = false;
            for (int k = -10; k <= 10; ++k) {
                const double ghost = 1 / truth + k / (p.frequency * c.spacing);
                if (k == 0) continue;
                ghostInside = ghostInside || (ghost > lobe && ghost < smax - lobe);
                ghostNear = ghostNear || (ghost > -2 * lobe && ghost < smax + 2 * lobe);
            }
            if (ghostInside) {
                EXPECT_TRUE(p.flags.aliased);
            }
            if (!ghostNear) {
                EXPECT_FALSE(p.flags.aliased);
            }
            // Set beyond setAbove x limit, clear below clearBelow x limit.
            const struct {
                bool flag;
                double value, limit, setAbove, clearBelow;
                const char *name;
            } rules[] = {
                {p.flags.aliased, 0, 0, 0, 0, "aliased"},
                {p.flags.nearField, wavelength, array.meanOffset, 1.05, 0.95, "near_field"},
                {p.flags.longWavelength, wavelength, array.length, 1.05, 0.95, "long_wavelength"},
            };
            for (const auto &rule : rules) {
                if (rule.value > rule.setAbove * rule.limit) {
                    EXPECT_TRUE(rule.flag) << rule.name;
                }
                if (rule.value < rule.clearBelow * rule.limit) {
                    EXPECT_FALSE(rule.flag) << rule.name;
                }
                if (rule.flag && seen.find(rule.name) == std::string::npos)
                    seen += rule.name + std::string(" ");
            }
            // One mode: nothing for the pick to jump to.
            EXPECT_FALSE(p.flags.higherMode || p.flags.modeJump) << flagText(p.flags);
        }
        EXPECT_GE(unflagged, c.unflagged);
        for (const std::string name : {"aliased", "near_field", "long_wavelength"})
            EXPECT_EQ(seen.find(name) != std::string::npos,
                      std::string(c.expectedFlags).find(name) != std::string::npos)
                << name;
    }
}

// On a 4 m line the wave has ghosts at slowness 1 / v +- 1 / (4 m x f) that
// stack exactly as high as the wave itself, inside the window from about
// 15-18 Hz (the slower ghost) and 60 Hz (the faster one): the strongest peak
// of a bin is a coin toss between them. The pick follows the wave across the
// whole band all the same, and flags those points aliased.
TEST(Curve, CoarseUniformArrayIsNotLedOntoAliasGhosts) {
    GatherShape shape;
    shape.traces = 24;
    shape.spacing = 4;
    shape.samples = 2048;  // 0.49 Hz bins that are the generator's own frequencies
    const Seg2Data record = parseSeg2(buildSeg2(syntheticGather(shape)));
    const AnalysisParams limits{5, 85, 50, 1500};
    const PreparedData prepared = preparePadded(record, limits.fmax, 0.5);
    const DispersionCurve curve = pickCurve(prepared, limits);
    int ghosts = 0, clear = 0;
    for (const CurvePoint &p : curve.points) {
        if (p.frequency < 10) continue;  // near field
        const double truth = sampleVelocity(p.frequency);
        EXPECT_LE(relativeError(p.velocity, truth), 0.01) << p.frequency << " Hz";
        bool ghost = false;
        for (double sign : {-1.0, 1.0}) {
            const double v = 1 / (1 / truth + sign / (p.frequency * shape.spacing));
            if (v > limits.vmin && v < limits.vmax &&
                stackAt(prepared, p.frequency, v) >= 0.98 * stackAt(prepared, p.frequency, truth)) {
                ++ghosts;
                ghost = true;
            }
        }
        // Where a ghost competes the stack alone cannot tell, and says so.
        if (ghost) {
            EXPECT_TRUE(p.flags.aliased) << p.frequency << " Hz";
        }
        if (p.frequency < 14) {
            EXPECT_FALSE(p.flags.aliased) << p.frequency << " Hz";
            ++clear;
        }
    }
    EXPECT_GE(ghosts, 150);  // the trap is there, in almost every bin from 18 Hz
    EXPECT_GE(clear, 6);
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

// A wave faster than vmax on a 2 m line: its slower ghost, 1 / v + 1 / (2 m
// x f), is inside the window from about 26 Hz and stacks as high as the
// wave. Whatever the pick lands on there, the window's end or the ghost, it
// is flagged as a ghost and not trusted.
TEST(Curve, GhostOfAWaveFasterThanTheWindowIsFlagged) {
    const DispersionCurve curve = pickCurve(planeWaves(evenOffsets(24, 10, 2), {3000}, {1}),
                                            {28, 40, 50, 1500});
    ASSERT_FALSE(curve.points.empty());
    int ghosts = 0;
    for (const CurvePoint &p : curve.points) {
        EXPECT_TRUE(ghostFlag(p.flags)) << p.frequency << " Hz, " << p.velocity << " m/s";
        if (!p.flags.edge) {
            EXPECT_TRUE(p.flags.aliased) << p.frequency << " Hz";
            ++ghosts;
        }
    }
    EXPECT_GT(ghosts, 0);
}

// Where the ridge leaves the fundamental mode for a faster event, by a jump
// or by speeding up with frequency, the points past it are flagged
// higher_mode; a ridge that jumps away for a few bins and comes back is
// flagged mode_jump there. The fundamental itself stays unflagged.
TEST(Curve, HigherModesAndJumpsAreFlagged) {
    const auto fundamental = [](double f) { return 120 + 180 * std::exp(-(f - 5) / 15); };
    const auto faster = [=](double f) { return 1.4 * fundamental(f); };
    const auto weakAbove30 = [](double f) { return f < 30 ? 1.0 : 0.3; };
    const auto strongAbove30 = [](double f) { return f < 30 ? 0.3 : 1.0; };
    const auto risingAbove30 = [=](double f) {
        return f < 30 ? fundamental(f) : fundamental(30) * (1 + 0.01 * (f - 30));
    };
    const auto awayAt40 = [=](double f) {
        return f >= 40 && f <= 40.5 ? 0.7 * fundamental(f) : fundamental(f);
    };
    const auto one = [](double) { return 1.0; };
    struct Case {
        const char *name;
        std::vector<Mode> modes;
        std::function<double(double)> picked;  // where the ridge should run, m/s
        double from, to;                       // Hz, where it leaves the fundamental
        bool higherMode;                       // else mode_jump
    } cases[] = {
        {"higher mode takes over at 30 Hz",
         {{fundamental, weakAbove30}, {faster, strongAbove30}},
         [=](double f) { return f < 30 ? fundamental(f) : faster(f); },
         31,
         60,
         true},
        {"pick speeds up above 30 Hz", {{risingAbove30, one}}, risingAbove30, 38, 60, true},
        {"excursion at 40 Hz", {{awayAt40, one}}, awayAt40, 40, 40.5, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // From 18 Hz: below it the two modes share a main lobe and bend
        // each other's peak by a few per cent.
        const DispersionCurve curve = pickCurve(modalSpectra(evenOffsets(48, 10, 1), c.modes),
                                                {18, 60, 50, 1500});
        int flagged = 0, kept = 0;
        for (const CurvePoint &p : curve.points) {
            SCOPED_TRACE(p.frequency);
            EXPECT_LE(relativeError(p.velocity, c.picked(p.frequency)), 0.03);
            const bool flag = c.higherMode ? p.flags.higherMode : p.flags.modeJump;
            if (p.frequency >= c.from && p.frequency <= c.to) {
                EXPECT_TRUE(flag) << flagText(p.flags);
                ++flagged;
            } else if (p.frequency < 29 || p.frequency > c.to + 1) {
                // Off the fundamental only inside [from, to] (and near 30 Hz,
                // where the modes trade places).
                if (!anyFlag(p.flags)) {
                    ++kept;
                    EXPECT_LE(relativeError(p.velocity, fundamental(p.frequency)), 0.02);
                }
                if (p.frequency < 29) {
                    EXPECT_FALSE(p.flags.higherMode || p.flags.modeJump);
                }
            }
        }
        EXPECT_GE(flagged, 2);
        EXPECT_GE(kept, 40);
    }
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

// An unflagged point can be trusted: with the default limits, of all the
// unflagged points inside the range of the truth curves at most 3 % lie
// more than 5 % from the fundamental mode, and none inside the bands of
// models 0 and 1 (the normally dispersive ones), while the unflagged points
// still cover at least 80 % of the band where the fundamental dominates on
// all but two gathers.
TEST(Curve, UnflaggedPointsAreTrustworthyOnTheBenchmarkGathers) {
    SKIP_WITHOUT_DATA("masw-benchmarks");
    int gathers = 0, covered = 0, unflagged = 0, off = 0;
    for (const BenchmarkGather &gather : benchmarkGathers("fine", "1500")) {
        SCOPED_TRACE(gather.name);
        const Seg2Data record = readSeg2(dataDir() + "/masw-benchmarks/" + gather.name + ".sg2");
        const AnalysisParams limits = defaultParams(record.sampleInterval);
        const PreparedData prepared = preparePadded(record, limits.fmax, 0.5);
        const CurveAccuracy a = curveAccuracy(gather, pickCurve(prepared, limits),
                                              prepared.frequencyStep);
        EXPECT_GE(a.coverage(), 0.8);
        if (gather.name.find("model0") != std::string::npos ||
            gather.name.find("model1") != std::string::npos) {
            EXPECT_EQ(a.bandUnflaggedOff, 0);
        }
        covered += a.unflaggedCoverage() >= 0.8;
        unflagged += a.unflagged;
        off += a.unflaggedOff;
        ++gathers;
    }
    EXPECT_EQ(gathers, 24);
    EXPECT_GE(covered, 22);
    ASSERT_GT(unflagged, 0);
    EXPECT_LE(off, 0.03 * unflagged) << off << " of " << unflagged;
}
