// Vs30, the depth of investigation, the three codes' site classes with
// every class and every limit, their shares, and the one-line summary.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "inversion/inversion.h"

namespace {

using sorvane::InversionData;
using sorvane::InversionResult;
using sorvane::LayeredModel;

// A limit given in ft/s, as the classification converts it.
double ft(double fts) {
    return fts * 0.3048;
}

struct ClassCase {
    double vs30;
    const char *asce716, *asce722, *ec8;
};

TEST(SiteClass, EveryClassAndEveryLimit) {
    // vs30, ASCE 7-16, ASCE 7-22, EC8; the limits in ft/s as the codes give them.
    const ClassCase cases[] = {
        {2000.0, "A", "A", "A"},       // stiffer than every limit
        {ft(5000.0), "B", "B", "A"},   // 1524 m/s
        {1200.0, "B", "B", "A"},       //
        {ft(3000.0), "B", "BC", "A"},  // 914.4 m/s
        {800.0, "B", "BC", "B"},       // EC8 A is "> 800"
        {ft(2500.0), "C", "BC", "B"},  // 762 m/s
        {700.0, "C", "BC", "B"},       //
        {ft(2100.0), "C", "C", "B"},   // 640.08 m/s
        {500.0, "C", "C", "B"},        //
        {ft(1450.0), "C", "CD", "B"},  // 441.96 m/s
        {ft(1200.0), "D", "CD", "B"},  // 365.76 m/s
        {360.0, "D", "CD", "B"},       // EC8 B "360-800" holds 360
        {359.99, "D", "CD", "C"},      //
        {ft(1000.0), "D", "D", "C"},   // 304.8 m/s
        {250.0, "D", "D", "C"},        //
        {ft(700.0), "D", "DE", "C"},   // 213.36 m/s
        {ft(600.0), "D", "DE", "C"},   // 182.88 m/s: ASCE 7-16 D is "600 to 1200"
        {182.87, "E", "DE", "C"},      //
        {180.0, "E", "DE", "C"},       // EC8 D is "< 180"
        {179.99, "E", "DE", "D"},      //
        {ft(500.0), "E", "E", "D"},    // 152.4 m/s: ASCE 7-22 E is "<= 500"
        {100.0, "E", "E", "D"},        //
    };
    for (const ClassCase &c : cases) {
        SCOPED_TRACE(c.vs30);
        EXPECT_EQ(sorvane::siteClassAsce716(c.vs30), c.asce716);
        EXPECT_EQ(sorvane::siteClassAsce722(c.vs30), c.asce722);
        EXPECT_EQ(sorvane::siteClassEc8(c.vs30), c.ec8);
    }
}

TEST(SiteClass, ProbabilitiesAreSharesInEachCodesOrder) {
    const auto codes = sorvane::classProbabilities({200.0, 200.0, 400.0, 150.0});
    ASSERT_EQ(codes.size(), 3u);
    EXPECT_EQ(codes[0].code, "ASCE 7-16");
    EXPECT_EQ(codes[0].names, (std::vector<std::string>{"A", "B", "C", "D", "E"}));
    EXPECT_EQ(codes[0].probability, (std::vector<double>{0, 0, 0.25, 0.5, 0.25}));
    EXPECT_EQ(codes[1].code, "ASCE 7-22");
    EXPECT_EQ(codes[1].names, (std::vector<std::string>{"A", "B", "BC", "C", "CD", "D", "DE", "E"}));
    EXPECT_EQ(codes[1].probability, (std::vector<double>{0, 0, 0, 0, 0.25, 0, 0.5, 0.25}));
    EXPECT_EQ(codes[2].code, "EC8");
    EXPECT_EQ(codes[2].names, (std::vector<std::string>{"A", "B", "C", "D"}));
    EXPECT_EQ(codes[2].probability, (std::vector<double>{0, 0.25, 0.5, 0.25}));
    for (const auto &code : sorvane::classProbabilities({}))
        for (double p : code.probability) EXPECT_EQ(p, 0.0);
}

TEST(Vs30, TravelTimeAverageOverTheTop30m) {
    struct {
        LayeredModel model;
        double vs30;
    } cases[] = {
        // The benchmark models 0 and 1 (masw-benchmarks/README.md).
        {{{{1, 200, 100, 2000}, {0, 400, 200, 2000}}}, 30.0 / (1.0 / 100 + 29.0 / 200)},
        {{{{2, 360, 80, 1800}, {4, 1000, 120, 1800}, {8, 1400, 180, 1800}, {0, 1400, 360, 1800}}},
         30.0 / (2.0 / 80 + 4.0 / 120 + 8.0 / 180 + 16.0 / 360)},
        {{{{0, 500, 250, 1900}}}, 250.0},
        // Layers below 30 m do not count; the one across 30 m counts to 30 m.
        {{{{20, 400, 200, 1800}, {20, 800, 400, 1800}, {0, 50, 10, 1800}}},
         30.0 / (20.0 / 200 + 10.0 / 400)},
    };
    for (const auto &c : cases) EXPECT_DOUBLE_EQ(sorvane::vs30(c.model), c.vs30);
}

TEST(InvestigationDepth, HalfTheLongestWavelength) {
    sorvane::InversionData data{{5, 10, 40}, {200, 150, 100}, {6, 4, 3}};
    EXPECT_DOUBLE_EQ(sorvane::investigationDepth(data), 20.0);
    data.velocity_mps = {100, 300, 100};
    EXPECT_DOUBLE_EQ(sorvane::investigationDepth(data), 15.0);
}

TEST(Vs30Line, RoundedFiguresAndTheMediansClasses) {
    InversionResult result;
    result.vs30Median = 203.6;
    result.vs30P05 = 196.4;
    result.vs30P95 = 212.5;
    result.investigationDepth_m = 14.5;
    result.vs30Extrapolated = true;
    EXPECT_EQ(sorvane::vs30Line(result),
              "Vs30 = 204 m/s (5-95 %: 196-213), site class D (ASCE 7-16), DE (ASCE 7-22), "
              "C (EC8); investigated to 15 m, Vs30 extrapolated below 15 m");
    result.vs30Median = 365.0;
    result.investigationDepth_m = 31.2;
    result.vs30Extrapolated = false;
    EXPECT_EQ(sorvane::vs30Line(result),
              "Vs30 = 365 m/s (5-95 %: 196-213), site class D (ASCE 7-16), CD (ASCE 7-22), "
              "B (EC8); investigated to 31 m");
    result.misfitAboveError = true;
    EXPECT_EQ(sorvane::vs30Line(result),
              "Vs30 = 365 m/s (5-95 %: 196-213), site class D (ASCE 7-16), CD (ASCE 7-22), "
              "B (EC8); investigated to 31 m; unreliable: no model fits within the data error");
    result.rising = {true, 13.72, 26.37, 0.047};
    EXPECT_EQ(sorvane::vs30Line(result),
              "Vs30 = 365 m/s (5-95 %: 196-213), site class D (ASCE 7-16), CD (ASCE 7-22), "
              "B (EC8); investigated to 31 m; unreliable: no model fits within the data error, "
              "and the curve rises with frequency from 13.7 to 26.4 Hz, which needs --reversals");
    result.misfitAboveError = false;
    EXPECT_EQ(sorvane::vs30Line(result),
              "Vs30 = 365 m/s (5-95 %: 196-213), site class D (ASCE 7-16), CD (ASCE 7-22), "
              "B (EC8); investigated to 31 m; unreliable: the curve rises with frequency from 13.7 "
              "to 26.4 Hz, which needs --reversals");
}

// A fundamental mode over a profile without reversals never rises with
// frequency; a rise in the data must be sustained and beyond their noise
// before it is called one.
TEST(RisingStretch, OnlyASustainedRiseBeyondTheErrorCounts) {
    // Velocities every 0.5 Hz from 8 to 30 Hz: falling to 132 m/s at 14 Hz
    // and, where rising, back up by the given share at 28 Hz.
    const auto curve = [](double rise, double sigmaShare, double outlier = 0.0) {
        InversionData data;
        for (double f = 8.0; f <= 30.0; f += 0.5) {
            double v = f < 14.0 ? 132.0 + 3.0 * (14.0 - f)
                                : 132.0 * (1.0 + rise * std::min(1.0, (f - 14.0) / 14.0));
            if (f == 8.0) v -= outlier;
            data.frequency_hz.push_back(f);
            data.velocity_mps.push_back(v);
            data.sigma_mps.push_back(sigmaShare * v);
        }
        return data;
    };
    const struct {
        const char *name;
        InversionData data;
        bool found;
    } cases[] = {
        {"falling only", curve(0.0, 0.05), false},
        {"rising 5 % over an octave", curve(0.05, 0.05), true},
        {"the same within a 20 % error", curve(0.05, 0.20), false},
        {"rising 2 %", curve(0.02, 0.01), false},
        {"one slow point at the low end", curve(0.0, 0.01, 30.0), false},
    };
    for (const auto &c : cases) {
        const sorvane::CurveRise r = sorvane::risingStretch(c.data);
        EXPECT_EQ(r.found, c.found) << c.name;
        if (c.found) {
            EXPECT_GE(r.from_hz, 13.0) << c.name;
            EXPECT_LE(r.from_hz, 15.0) << c.name;
            EXPECT_GE(r.to_hz, 27.0) << c.name;
            EXPECT_NEAR(r.rise, 0.05, 0.005) << c.name;
        }
    }
    // Half an octave at least: the same 5 % over 14-18 Hz is not enough.
    InversionData narrow = curve(0.0, 0.01);
    for (std::size_t j = 0; j < narrow.frequency_hz.size(); ++j)
        if (narrow.frequency_hz[j] > 14.0 && narrow.frequency_hz[j] <= 18.0)
            narrow.velocity_mps[j] = 132.0 * 1.05;
    EXPECT_FALSE(sorvane::risingStretch(narrow).found);
}

}  // namespace
