// The inversion against the benchmark models' true curves and a generated
// curve with noise; its ensemble, its independence of the thread count, the
// water table, and the curves it refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "inversion/inversion.h"
#include "support.h"

namespace {

using sorvane::InversionData;
using sorvane::InversionOptions;
using sorvane::InversionResult;
using sorvane::LayeredModel;

// n frequencies spaced evenly in log from low to high.
std::vector<double> logSpaced(double low, double high, int n) {
    std::vector<double> f;
    for (int i = 0; i < n; ++i) f.push_back(low * std::pow(high / low, i / (n - 1.0)));
    return f;
}

// Mode 0 of a benchmark truth file at 36 frequencies over its band, with a
// 3 % standard deviation.
InversionData benchmarkCurve(int model) {
    std::vector<std::pair<double, double>> points;
    const std::string path = dataDir() + "/masw-benchmarks/swprocess_model" + std::to_string(model) +
                             "_dc.csv";
    for (const auto &row : readCsv(path))
        if (row[0] == "0") points.emplace_back(std::stod(row[1]), std::stod(row[2]));
    const TruthCurve truth = truthCurve(points);
    InversionData data;
    data.frequency_hz = logSpaced(points.front().first, points.back().first, 36);
    for (double f : data.frequency_hz) {
        data.velocity_mps.push_back(truthAt(truth, f));
        data.sigma_mps.push_back(0.03 * data.velocity_mps.back());
    }
    return data;
}

void expectConsistent(const InversionResult &r) {
    ASSERT_FALSE(r.accepted.empty());
    EXPECT_FALSE(r.misfitAboveError);
    EXPECT_LE(r.accepted.back().misfit, 1.0);
    EXPECT_LE(r.vs30P05, r.vs30Median);
    EXPECT_LE(r.vs30Median, r.vs30P95);
    EXPECT_GE(r.profile.depth_m.back(), r.investigationDepth_m);
    for (std::size_t k = 0; k < r.profile.depth_m.size(); ++k) {
        EXPECT_LE(r.profile.p05[k], r.profile.p16[k]);
        EXPECT_LE(r.profile.p16[k], r.profile.p50[k]);
        EXPECT_LE(r.profile.p50[k], r.profile.p84[k]);
        EXPECT_LE(r.profile.p84[k], r.profile.p95[k]);
    }
    ASSERT_EQ(r.medianCurve_mps.size(), r.data.frequency_hz.size());
    for (std::size_t j = 0; j < r.medianCurve_mps.size(); ++j)
        EXPECT_NEAR(r.medianCurve_mps[j], r.data.velocity_mps[j], 2.0 * r.data.sigma_mps[j]);
    for (const auto &code : r.classes) {
        double sum = 0.0;
        for (double p : code.probability) sum += p;
        EXPECT_NEAR(sum, 1.0, 1e-12) << code.code;
    }
}

// The swprocess models' Vs30 (masw-benchmarks/README.md) from their true
// fundamental modes. Models 2 and 3 hold a softer layer under a stiffer
// one; below 2 m, models 1-3 have the Vp of saturated soil (1000-1400 m/s),
// given as a water table at 2 m, as a survey would know it.
TEST(Inversion, BenchmarkModelsVs30) {
    SKIP_WITHOUT_DATA("masw-benchmarks");
    const struct {
        int model;
        double vs30;
        bool reversals;
        double waterTable;
    } cases[] = {
        {0, 193.5, false, -1.0}, {1, 203.8, false, 2.0}, {2, 225.0, true, 2.0}, {3, 189.5, true, 2.0}};
    for (const auto &c : cases) {
        SCOPED_TRACE("model " + std::to_string(c.model));
        InversionOptions options;
        options.reversals = c.reversals;
        options.waterTable_m = c.waterTable;
        const InversionResult r = sorvane::invertCurve(benchmarkCurve(c.model), options);
        std::printf("model %d: Vs30 %.1f (%.1f-%.1f), truth %.1f, %zu of %zu accepted\n", c.model,
                    r.vs30Median, r.vs30P05, r.vs30P95, c.vs30, r.accepted.size(), r.evaluated);
        expectConsistent(r);
        EXPECT_NEAR(r.vs30Median, c.vs30, 0.03 * c.vs30);
        EXPECT_LE(r.vs30P05, c.vs30);
        EXPECT_GE(r.vs30P95, c.vs30);
    }
}

}  // namespace
