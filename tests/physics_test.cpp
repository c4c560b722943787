// Does the image peak where the waves are? A synthetic gather of known phase
// velocity, and published benchmark gathers with their true fundamental mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "analysis/analysis.h"
#include "render/render.h"
#include "support.h"

using namespace sorvane;

// The generator sums sinusoids on multiples of 1 / (samples x interval).
// 8192 samples at 1 ms decimate by 2 to exactly 4096 = fftSize samples, so
// every FFT bin (0.122 Hz apart) is one of the generated frequencies: the
// nearest-bin lookup then moves a column's frequency by at most 0.061 Hz,
// which shifts the picked velocity by under 0.6 % at 10 Hz (about 3 m/s, a
// quarter of the 11.2 m/s row step). A shorter record would have 1 Hz bins
// and put the picks up to 5 % off at 10 Hz. The band stops at 60 Hz: on the
// 1 m spread the first spatial alias of the 200-210 m/s wave lies at
// 1 / (1 / V + 1 / f) m/s, which comes within one main lobe of vmin = 50 m/s
// above about 62 Hz; below 8 Hz the wavelengths (over 50 m) are twice the
// 23 m aperture and the lobe spans hundreds of m/s.
TEST(Physics, SyntheticGatherPeaksOnItsPhaseVelocity) {
    GatherShape shape;
    shape.traces = 24;
    shape.samples = 8192;
    shape.interval = 0.001;
    shape.spacing = 1.0;
    shape.firstOffset = 10.0;
    shape.noise = 0.01;
    const Seg2Data record = parseSeg2(buildSeg2(syntheticGather(shape)));
    const Analysis analysis = analyse(record, defaultParams(record.sampleInterval));
    ASSERT_EQ(analysis.prepared.fftSize, 4096u);
    const Dispersion &d = analysis.dispersion;
    const AnalysisParams &limits = analysis.limits;
    const GridSize &grid = analysis.grid;
    const std::string pgm = encodePgm(d);
    const std::string header = "P5\n110 130\n255\n";
    ASSERT_EQ(pgm.size(), header.size() + 110 * 130);

    const double step = (limits.vmax - limits.vmin) / (grid.velocityCount - 1);
    int checked = 0;
    for (int c = 0; c < d.frequencyCount; ++c) {
        const double f = columnFrequency(d, c);
        if (f < 8.0 || f > 60.0) continue;
        // The darkest byte of the column, top row first in the file.
        int darkest = 256, row = -1;
        for (int line = 0; line < d.velocityCount; ++line) {
            const int byte = static_cast<unsigned char>(
                pgm[header.size() + cellIndex(d.frequencyCount, line, c)]);
            if (byte < darkest) {
                darkest = byte;
                row = d.velocityCount - 1 - line;
            }
        }
        ++checked;
        EXPECT_LE(std::fabs(rowVelocity(d, row) - sampleVelocity(f)), step)
            << f << " Hz: picked " << rowVelocity(d, row) << " m/s, true " << sampleVelocity(f);
    }
    EXPECT_EQ(checked, 60);
}

// The benchmark folder lists, per gather, the band where the fundamental
// mode dominates and is free of spatial aliases for 50-400 m/s, and states
// that this pipeline stays within a median of 2 % and a 90th percentile of
// 5 % of the true mode there.
TEST(Physics, BenchmarkGathersFollowTheirFundamentalMode) {
    SKIP_WITHOUT_DATA("masw-benchmarks");
    int gathers = 0;
    for (const BenchmarkGather &gather : benchmarkGathers("pipeline", "400")) {
        const Seg2Data record = readSeg2(dataDir() + "/masw-benchmarks/" + gather.name + ".sg2");
        const AnalysisParams limits{5, 100, 50, 400};
        ASSERT_TRUE(validParams(limits, record.sampleInterval));
        const Dispersion d = analyse(record, limits).dispersion;
        std::vector<double> errors;
        for (int c = 0; c < d.frequencyCount; ++c) {
            const double f = columnFrequency(d, c);
            if (f < gather.low || f > gather.high) continue;
            int best = 0;
            for (int r = 1; r < d.velocityCount; ++r)
                if (d.amplitude[cellIndex(d.frequencyCount, r, c)] >
                    d.amplitude[cellIndex(d.frequencyCount, best, c)])
                    best = r;
            const double expected = truthAt(gather.truth, f);
            errors.push_back(std::fabs(rowVelocity(d, best) - expected) / expected);
        }
        ASSERT_FALSE(errors.empty()) << gather.name;
        EXPECT_LE(percentile(errors, 0.5), 0.02) << gather.name;
        EXPECT_LE(percentile(errors, 0.9), 0.05) << gather.name;
        std::printf("%-36s %5.1f-%5.1f Hz  %2zu columns  median %.2f %%  p90 %.2f %%\n",
                    gather.name.c_str(), gather.low, gather.high, errors.size(),
                    100 * percentile(errors, 0.5), 100 * percentile(errors, 0.9));
        ++gathers;
    }
    EXPECT_EQ(gathers, 24);
}
