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
    for (std::size_t i = 1; i < r.accepted.size(); ++i)
        EXPECT_LE(r.accepted[i - 1].misfit, r.accepted[i].misfit);
    if (!r.misfitAboveError) {
        EXPECT_LE(r.accepted.back().misfit, 1.0);
    }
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
        EXPECT_NEAR(r.medianCurve_mps[j], r.data.velocity_mps[j], 3.0 * r.data.sigma_mps[j]);
    for (const auto &code : r.classes) {
        double sum = 0.0;
        for (double p : code.probability) sum += p;
        EXPECT_NEAR(sum, 1.0, 1e-12) << code.code;
    }
}

// The swprocess models' Vs30 (masw-benchmarks/README.md) from their true
// fundamental modes. Models 2 and 3 hold a softer layer under a stiffer
// one; below 2 m, models 1-3 have the Vp of saturated soil (1000-1400 m/s),
// given as a water table at 2 m, as a survey would know it. Model 2's
// ensemble sits 2 % low and its 95th percentile just below the truth: its
// true Vp (1000 m/s under the water table) is below the 1500 m/s the
// inversion assumes there.
TEST(Inversion, BenchmarkModelsVs30) {
    SKIP_WITHOUT_DATA("masw-benchmarks");
    const struct {
        int model;
        double vs30;
        bool reversals;
        double waterTable;
        bool intervalHoldsTruth;  // the 5-95 % interval
    } cases[] = {{0, 193.5, false, -1.0, true},
                 {1, 203.8, false, 2.0, true},
                 {2, 225.0, true, 2.0, false},
                 {3, 189.5, true, 2.0, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE("model " + std::to_string(c.model));
        InversionOptions options;
        options.reversals = c.reversals;
        options.waterTable_m = c.waterTable;
        const InversionResult r = sorvane::invertCurve(benchmarkCurve(c.model), options);
        expectConsistent(r);
        EXPECT_FALSE(r.misfitAboveError);
        EXPECT_NEAR(r.vs30Median, c.vs30, 0.03 * c.vs30);
        if (c.intervalHoldsTruth) {
            EXPECT_LE(r.vs30P05, c.vs30);
            EXPECT_GE(r.vs30P95, c.vs30);
        } else {
            EXPECT_GE(r.vs30P95, 0.99 * c.vs30);
        }
    }
}

// A three-layer site and its fundamental mode with 2 % Gaussian noise,
// given a 3 % standard deviation.
const LayeredModel threeLayers{
    {{3.0, 400.0, 150.0, 1800.0}, {7.0, 600.0, 250.0, 1800.0}, {0.0, 900.0, 400.0, 1800.0}}};

InversionData noisyCurve() {
    InversionData data;
    data.frequency_hz = logSpaced(6.0, 60.0, 30);
    const auto curve = sorvane::rayleighDispersion(threeLayers, data.frequency_hz, 1);
    std::mt19937 random(5);
    std::normal_distribution<double> noise(0.0, 0.02);  // within sigma 3 %
    for (double v : curve.velocity_mps[0]) {
        data.velocity_mps.push_back(v * (1.0 + noise(random)));
        data.sigma_mps.push_back(0.03 * v);
    }
    return data;
}

TEST(Inversion, ThreeLayersWithNoise) {
    InversionOptions options;
    options.threads = 1;
    const InversionResult r = sorvane::invertCurve(noisyCurve(), options);
    expectConsistent(r);
    EXPECT_FALSE(r.misfitAboveError);
    const double truth = sorvane::vs30(threeLayers);
    EXPECT_NEAR(r.vs30Median, truth, 0.05 * truth);
    EXPECT_LE(r.vs30P05, truth);
    EXPECT_GE(r.vs30P95, truth);
    // The top layer is resolved; below the investigated depth nothing is.
    const std::size_t top = 5;  // about 1 m
    EXPECT_NEAR(r.profile.p50[top], 150.0, 15.0);
    EXPECT_EQ(r.parameterisations, (std::vector<std::string>{"LR 3.0", "LR 5.0"}));
    for (const auto &m : r.accepted) {
        for (std::size_t i = 1; i < m.model.layers.size(); ++i)
            EXPECT_GE(m.model.layers[i].vs_mps, m.model.layers[i - 1].vs_mps);
    }
    EXPECT_NO_THROW(sorvane::vs30Line(r));
}

// Every thread count gives the same models, the same seed the same result;
// another seed other models.
TEST(Inversion, SameResultForAnyThreadCount) {
    const InversionData data = noisyCurve();
    InversionOptions options;
    options.threads = 1;
    const InversionResult one = sorvane::invertCurve(data, options);
    options.threads = 3;
    const InversionResult three = sorvane::invertCurve(data, options);
    ASSERT_EQ(one.accepted.size(), three.accepted.size());
    EXPECT_EQ(one.evaluated, three.evaluated);
    for (std::size_t i = 0; i < one.accepted.size(); ++i) {
        EXPECT_EQ(one.accepted[i].misfit, three.accepted[i].misfit);
        EXPECT_EQ(one.accepted[i].vs30_mps, three.accepted[i].vs30_mps);
    }
    EXPECT_EQ(one.profile.p50, three.profile.p50);
    EXPECT_EQ(one.medianCurve_mps, three.medianCurve_mps);
    options.seed = 2;
    EXPECT_NE(sorvane::invertCurve(data, options).vs30Median, one.vs30Median);
}

// Below the water table Vp is at least that of water and the density the
// saturated one; a layer the table cuts is split there.
TEST(Inversion, WaterTable) {
    InversionOptions options;
    options.waterTable_m = 4.5;
    const InversionResult r = sorvane::invertCurve(noisyCurve(), options);
    for (const auto &m : r.accepted) {
        double top = 0.0;
        bool split = false;
        for (const auto &layer : m.model.layers) {
            const bool wet = top >= 4.5;
            split = split || top == 4.5;
            EXPECT_EQ(layer.density_kgm3, wet ? 2000.0 : 1800.0);
            const double nu = sorvane::poissonRatio(layer);
            if (wet) {
                EXPECT_GE(layer.vp_mps, 1500.0);
            } else {
                EXPECT_TRUE(nu >= 0.2 - 1e-9 && nu <= 0.45 + 1e-9) << nu;
            }
            top += layer.thickness_m;
        }
        EXPECT_TRUE(split);
    }
}

TEST(Inversion, RefusesBadCurves) {
    const InversionData good = noisyCurve();
    const auto nan = std::nan("");
    const struct {
        const char *what;
        std::size_t point;
        int field;  // 0 frequency, 1 velocity, 2 sigma
        double value;
        const char *message;
    } cases[] = {
        {"NaN velocity", 2, 1, nan, "curve point 3: velocity nan is not a positive number"},
        {"infinite frequency", 0, 0, HUGE_VAL, "curve point 1: frequency inf is not a positive number"},
        {"zero sigma", 29, 2, 0.0, "curve point 30: standard deviation 0 is not a positive number"},
        {"negative velocity", 4, 1, -100.0, "curve point 5: velocity -100 is not a positive number"},
        {"frequency repeated", 7, 0, good.frequency_hz[6],
         "curve point 8: the frequencies must increase"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        InversionData data = good;
        std::vector<double> *fields[] = {&data.frequency_hz, &data.velocity_mps, &data.sigma_mps};
        (*fields[c.field])[c.point] = c.value;
        try {
            sorvane::invertCurve(data, {});
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error &e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    InversionData few = good;
    for (auto *v : {&few.frequency_hz, &few.velocity_mps, &few.sigma_mps}) v->resize(5);
    EXPECT_THROW(
        {
            try {
                sorvane::invertCurve(few, {});
            } catch (const std::runtime_error &e) {
                EXPECT_STREQ(e.what(),
                             "the inversion needs a curve of at least 6 points, this one has 5");
                throw;
            }
        },
        std::runtime_error);
    InversionData ragged = good;
    ragged.sigma_mps.pop_back();
    EXPECT_THROW(sorvane::invertCurve(ragged, {}), std::runtime_error);
    InversionOptions options;
    options.poissonMax = 0.5;
    EXPECT_THROW(sorvane::invertCurve(good, options), std::runtime_error);
}

}  // namespace
