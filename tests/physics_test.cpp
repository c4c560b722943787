// Does the image peak where the waves are? A synthetic gather of known phase
// velocity, and published benchmark gathers with their true fundamental mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "analysis/analysis.h"
#include "render/render.h"
#include "support.h"

using namespace sorvane;

namespace {

double columnFrequency(const Dispersion &d, int c) {
    return d.fmin + ((d.fmax - d.fmin) * c) / std::max(d.frequencyCount - 1, 1);
}

double rowVelocity(const Dispersion &d, int r) {
    return d.vmin + ((d.vmax - d.vmin) * r) / std::max(d.velocityCount - 1, 1);
}

std::vector<std::vector<std::string>> readCsv(const std::string &path) {
    std::ifstream in(path);
    std::vector<std::vector<std::string>> rows;
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::stringstream fieldStream(line);
        std::string field;
        while (std::getline(fieldStream, field, ',')) fields.push_back(field);
        rows.push_back(fields);
    }
    return rows;
}

// Monotone cubic (Fritsch-Carlson) interpolation in log frequency, the way
// the benchmark's truth curves are meant to be read between their points.
struct Curve {
    std::vector<double> x, y, slope;
};

Curve makeCurve(const std::vector<std::pair<double, double>> &points) {
    Curve curve;
    for (const auto &p : points) {
        curve.x.push_back(std::log(p.first));
        curve.y.push_back(p.second);
    }
    const std::size_t n = curve.x.size();
    std::vector<double> secant(n - 1);
    for (std::size_t i = 0; i + 1 < n; ++i)
        secant[i] = (curve.y[i + 1] - curve.y[i]) / (curve.x[i + 1] - curve.x[i]);
    curve.slope.assign(n, 0.0);
    curve.slope[0] = secant[0];
    curve.slope[n - 1] = secant[n - 2];
    for (std::size_t i = 1; i + 1 < n; ++i)
        curve.slope[i] = secant[i - 1] * secant[i] <= 0 ? 0.0 : (secant[i - 1] + secant[i]) / 2;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        if (secant[i] == 0) {
            curve.slope[i] = curve.slope[i + 1] = 0;
            continue;
        }
        const double a = curve.slope[i] / secant[i], b = curve.slope[i + 1] / secant[i];
        const double h = std::hypot(a, b);
        if (h > 3) {
            curve.slope[i] = 3 * a / h * secant[i];
            curve.slope[i + 1] = 3 * b / h * secant[i];
        }
    }
    return curve;
}

double curveAt(const Curve &curve, double frequency) {
    const double x = std::log(frequency);
    std::size_t i = std::upper_bound(curve.x.begin(), curve.x.end(), x) - curve.x.begin();
    i = std::min(std::max<std::size_t>(i, 1), curve.x.size() - 1) - 1;
    const double h = curve.x[i + 1] - curve.x[i], t = (x - curve.x[i]) / h;
    const double h00 = (1 + 2 * t) * (1 - t) * (1 - t), h10 = t * (1 - t) * (1 - t);
    const double h01 = t * t * (3 - 2 * t), h11 = t * t * (t - 1);
    return h00 * curve.y[i] + h10 * h * curve.slope[i] + h01 * curve.y[i + 1] +
           h11 * h * curve.slope[i + 1];
}

double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    const double at = fraction * static_cast<double>(values.size() - 1);
    const std::size_t low = static_cast<std::size_t>(at);
    const std::size_t high = std::min(low + 1, values.size() - 1);
    return values[low] + (values[high] - values[low]) * (at - static_cast<double>(low));
}

}  // namespace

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
                pgm[header.size() + line * d.frequencyCount + c]);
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
    const std::string folder = dataDir() + "/masw-benchmarks/";
    int gathers = 0;
    for (const std::vector<std::string> &row : readCsv(folder + "accuracy_reference.csv")) {
        if (row.size() < 6 || row[1] != "pipeline" || row[3] != "400") continue;
        const std::string name = row[0];
        const double low = std::stod(row[4]), high = std::stod(row[5]);
        const std::string family = name.substr(0, name.find('_', name.find('_') + 1));
        const std::string truthFile = name.rfind("oysand", 0) == 0 ? "oysand_dc.csv"
                                                                   : family + "_dc.csv";
        std::vector<std::pair<double, double>> mode0;
        for (const std::vector<std::string> &point : readCsv(folder + truthFile))
            if (point.size() == 3 && point[0] == "0")
                mode0.emplace_back(std::stod(point[1]), std::stod(point[2]));
        ASSERT_GE(mode0.size(), 2u) << truthFile;
        const Curve truth = makeCurve(mode0);

        const Seg2Data record = readSeg2(folder + name + ".sg2");
        const AnalysisParams limits{5, 100, 50, 400};
        ASSERT_TRUE(validParams(limits, record.sampleInterval));
        const Dispersion d = analyse(record, limits).dispersion;
        std::vector<double> errors;
        for (int c = 0; c < d.frequencyCount; ++c) {
            const double f = columnFrequency(d, c);
            if (f < low || f > high) continue;
            int best = 0;
            for (int r = 1; r < d.velocityCount; ++r)
                if (d.amplitude[r * d.frequencyCount + c] > d.amplitude[best * d.frequencyCount + c])
                    best = r;
            const double expected = curveAt(truth, f);
            errors.push_back(std::fabs(rowVelocity(d, best) - expected) / expected);
        }
        ASSERT_FALSE(errors.empty()) << name;
        EXPECT_LE(percentile(errors, 0.5), 0.02) << name;
        EXPECT_LE(percentile(errors, 0.9), 0.05) << name;
        std::printf("%-36s %5.1f-%5.1f Hz  %2zu columns  median %.2f %%  p90 %.2f %%\n", name.c_str(),
                    low, high, errors.size(), 100 * percentile(errors, 0.5),
                    100 * percentile(errors, 0.9));
        ++gathers;
    }
    EXPECT_EQ(gathers, 24);
}
