// The Rayleigh forward model against published modes, the exact half-space
// root and a brute-force scan of the secular function; the model reader's
// checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "inversion/inversion.h"
#include "support.h"

namespace {

using sorvane::Layer;
using sorvane::LayeredModel;
using sorvane::ModalCurves;
using sorvane::rayleighDispersion;

// The four swprocess benchmark models (masw-benchmarks/README.md).
LayeredModel swprocessModel(int n) {
    if (n == 0) return LayeredModel{{{1.0, 200.0, 100.0, 2000.0}, {0.0, 400.0, 200.0, 2000.0}}};
    const double vs[4][4] = {{}, {80, 120, 180, 360}, {180, 120, 180, 360}, {80, 180, 120, 360}};
    const double vp[4] = {360, 1000, 1400, 1400};
    const double h[4] = {2, 4, 8, 0};
    LayeredModel model;
    for (int i = 0; i < 4; ++i) model.layers.push_back({h[i], vp[i], vs[n][i], 1800.0});
    return model;
}

std::string csvOf(const LayeredModel &model) {
    std::string text = "thickness_m,vp_mps,vs_mps,density_kgm3\n";
    for (const Layer &l : model.layers)
        text += std::to_string(l.thickness_m) + "," + std::to_string(l.vp_mps) + "," +
                std::to_string(l.vs_mps) + "," + std::to_string(l.density_kgm3) + "\n";
    return text;
}

void writeFile(const std::string &path, const std::string &text) {
    std::ofstream(path) << text;
}

// Every sign change of the secular function on a grid of the given step
// over [low, high), each narrowed by bisection: slow but simple.
std::vector<double> bruteRoots(const LayeredModel &model, double f, double low, double high,
                               double step) {
    std::vector<double> roots;
    double a = low, fa = sorvane::rayleighSecular(model, f, a);
    for (double b = low + step; b < high; b += step) {
        const double fb = sorvane::rayleighSecular(model, f, b);
        if ((fa > 0.0) != (fb > 0.0)) {
            double lo = a, hi = b, flo = fa;
            for (int i = 0; i < 60; ++i) {
                const double mid = 0.5 * (lo + hi), fm = sorvane::rayleighSecular(model, f, mid);
                if ((fm > 0.0) == (flo > 0.0))
                    lo = mid, flo = fm;
                else
                    hi = mid;
            }
            roots.push_back(0.5 * (lo + hi));
        }
        a = b, fa = fb;
    }
    return roots;
}

// All modes at one frequency, as many as exist below the half-space vs.
std::vector<double> allModes(const LayeredModel &model, double f) {
    const ModalCurves curves = rayleighDispersion(model, {f}, 200);
    std::vector<double> roots;
    for (const auto &mode : curves.velocity_mps)
        if (!std::isnan(mode[0])) roots.push_back(mode[0]);
    return roots;
}

// The modes found equal the brute-force roots one for one: none skipped,
// none twice.
void expectSameRoots(const LayeredModel &model, double f, double step, const std::string &name) {
    const double high = model.layers.back().vs_mps;
    double slowest = high;
    for (const Layer &l : model.layers) slowest = std::min(slowest, sorvane::rayleighVelocity(l));
    const std::vector<double> brute = bruteRoots(model, f, 0.99 * slowest, high, step);
    const std::vector<double> found = allModes(model, f);
    ASSERT_EQ(found.size(), brute.size()) << name << " at " << f << " Hz";
    for (std::size_t k = 0; k < found.size(); ++k)
        EXPECT_NEAR(found[k], brute[k], 1e-7 * brute[k])
            << name << " mode " << k << " at " << f << " Hz";
}

LayeredModel halfSpace(double vs, double poisson) {
    const double vp = vs * std::sqrt((2.0 - 2.0 * poisson) / (1.0 - 2.0 * poisson));
    return LayeredModel{{{0.0, vp, vs, 2000.0}}};
}

TEST(ForwardModel, SwprocessModesMatchTheirTruthCurves) {
    SKIP_WITHOUT_DATA("masw-benchmarks");
    TempDir dir;
    for (int n = 0; n < 4; ++n) {
        // Through the reader, so that the real tables also pass its checks.
        const std::string path = dir.file("model" + std::to_string(n) + ".csv");
        writeFile(path, csvOf(swprocessModel(n)));
        const LayeredModel model = sorvane::readModelCsv(path);

        std::map<int, std::vector<std::pair<double, double>>> truth;
        const std::string csv = dataDir() + "/masw-benchmarks/swprocess_model" + std::to_string(n) +
                                "_dc.csv";
        for (const auto &row : readCsv(csv))
            truth[std::stoi(row[0])].push_back({std::stod(row[1]), std::stod(row[2])});
        for (int k = 0; k <= 2; ++k) {
            ASSERT_FALSE(truth[k].empty()) << csv;
            std::vector<double> f;
            for (const auto &point : truth[k]) f.push_back(point.first);
            const ModalCurves curves = rayleighDispersion(model, f, 3);
            for (std::size_t j = 0; j < f.size(); ++j) {
                const double v = truth[k][j].second;
                EXPECT_NEAR(curves.velocity_mps[static_cast<std::size_t>(k)][j], v, 1e-5 * v)
                    << "model " << n << " mode " << k << " at " << f[j] << " Hz";
            }
        }
    }
}

// The root of the rationalised Rayleigh equation x^3 - 8x^2 + (24 - 16k)x
// - 16(1 - k) = 0 (x = c^2/vs^2, k = vs^2/vp^2), which the code does not use.
TEST(ForwardModel, HalfSpaceGivesTheRayleighRootAtEveryFrequency) {
    for (const double poisson : {-0.5, 0.0, 0.25, 0.4, 0.49, 0.499}) {
        const LayeredModel model = halfSpace(200.0, poisson);
        const double k = 200.0 * 200.0 / (model.layers[0].vp_mps * model.layers[0].vp_mps);
        const double c = sorvane::rayleighVelocity(model.layers[0]);
        const double x = c * c / (200.0 * 200.0);
        EXPECT_NEAR(((x - 8.0) * x + 24.0 - 16.0 * k) * x - 16.0 * (1.0 - k), 0.0, 1e-12) << poisson;
        const ModalCurves curves = rayleighDispersion(model, {0.5, 5.0, 50.0, 500.0}, 2);
        for (std::size_t j = 0; j < 4; ++j) {
            EXPECT_NEAR(curves.velocity_mps[0][j], c, 1e-10 * c) << poisson;
            EXPECT_TRUE(std::isnan(curves.velocity_mps[1][j])) << poisson;
        }
    }
    // The textbook figure for nu = 1/4: c = vs sqrt(2 - 2/sqrt(3)).
    const LayeredModel quarter{{{0.0, 200.0 * std::sqrt(3.0), 200.0, 2000.0}}};
    EXPECT_NEAR(rayleighDispersion(quarter, {10.0}, 1).velocity_mps[0][0],
                200.0 * std::sqrt(2.0 - 2.0 / std::sqrt(3.0)), 1e-9);
}

// Models where roots crowd, against a scan of the secular function every
// few cm/s: every root is found, and none twice.
TEST(ForwardModel, FindsEveryRootOfHardModels) {
    struct Case {
        const char *name;
        LayeredModel model;
        std::vector<double> frequencies;
        double step;  // m/s of the brute-force grid
    };
    const double vp49 = 7.14142842854285;  // vp/vs for Poisson's ratio 0.49
    const std::vector<Case> cases = {
        // Modes 2 and 3 only 0.31 m/s apart at 40.67 Hz (a slow layer under
        // a stiffer one, weakly coupled).
        {"swprocess model 3", swprocessModel(3), {7.5, 12.3, 40.666798, 70.0}, 0.002},
        {"slow layer under a stiff crust",
         LayeredModel{{{3.0, 900.0, 350.0, 2100.0},
                       {5.0, 400.0, 110.0, 1700.0},
                       {10.0, 700.0, 250.0, 1900.0},
                       {0.0, 1200.0, 420.0, 2000.0}}},
         {4.0, 20.0, 45.0},
         0.002},
        // A thin soft layer on the half-space below stiffer ones: pairs of
        // roots about 1 m/s apart that a first coarse scan steps over.
        {"soft layer on the half-space",
         LayeredModel{{{11.34, 779.86, 283.91, 2008.05},
                       {15.38, 843.58, 237.22, 1782.75},
                       {12.85, 501.83, 270.40, 2030.80},
                       {15.11, 567.15, 174.97, 1720.70},
                       {3.65, 216.13, 80.74, 1915.21},
                       {0.0, 1500.0, 500.0, 1702.47}}},
         {18.24422, 32.764},
         0.002},
        {"Poisson's ratio 0.49 below",
         LayeredModel{{{4.0, 600.0, 150.0, 1800.0},
                       {6.0, 250.0 * vp49, 250.0, 1900.0},
                       {0.0, 400.0 * vp49, 400.0, 2000.0}}},
         {3.0, 25.0, 60.0},
         0.005},
    };
    for (const Case &c : cases)
        for (double f : c.frequencies) expectSameRoots(c.model, f, c.step, c.name);
}

TEST(ForwardModel, ARootPairBetweenCutOffsIsAnErrorNeverAWrongRoot) {
    // A fourfold jump in vs under 21 m of soil, over layers as fast as the
    // half-space: near 10.5 Hz the secular function gains a pair of roots
    // that no cut-off announces, and the mode count no longer holds. A
    // curve coming from lower frequencies once took the pair's upper root
    // for the fundamental (1354 m/s instead of 421.6).
    const LayeredModel model{{{1.18825, 605.604, 261.823, 1956.69},
                              {10.6529, 670.782, 339.909, 1639.68},
                              {9.00491, 3323.0, 446.067, 1735.42},
                              {9.59592, 4305.02, 1729.92, 2055.94},
                              {14.5616, 4144.96, 2208.89, 1903.45},
                              {8.35104, 5104.67, 3000.0, 1702.35},
                              {7.6962, 5249.26, 3000.0, 1609.04},
                              {14.5256, 6696.85, 3000.0, 1753.43},
                              {11.2887, 6245.41, 3000.0, 1825.93},
                              {0.0, 9677.5, 3000.0, 2255.32}}};
    for (const std::vector<double> &f :
         {std::vector<double>{7.91062, 8.44124, 8.97187, 9.50249, 10.0331, 10.5637},
          std::vector<double>{10.0, 10.1, 10.2, 10.3, 10.4, 10.5, 10.6, 10.7}}) {
        try {
            const ModalCurves curves = rayleighDispersion(model, f, 1);
            for (std::size_t j = 0; j < f.size(); ++j)
                EXPECT_NEAR(curves.velocity_mps[0][j],
                            bruteRoots(model, f[j], 240.0, 3000.0, 0.05).front(),
                            1e-6 * curves.velocity_mps[0][j])
                    << f[j] << " Hz";
        } catch (const std::runtime_error &e) {
            EXPECT_EQ(std::string(e.what()).rfind("cannot count the Rayleigh modes at ", 0), 0u)
                << e.what();
        }
    }
}

TEST(ForwardModel, CurvesAgreeWithSingleFrequenciesAndAnyThreadCount) {
    // Each frequency of a curve starts from its neighbours' roots; alone, it
    // starts from nothing. Both must give the same modes, and the threads
    // sharing a curve must not change a bit of it.
    const LayeredModel model = swprocessModel(3);
    std::vector<double> f;
    for (int i = 0; i < 100; ++i) f.push_back(3.0 * std::pow(70.0 / 3.0, i / 99.0));
    const ModalCurves curves = rayleighDispersion(model, f, 5);
    for (std::size_t j = 0; j < f.size(); ++j) {
        const ModalCurves alone = rayleighDispersion(model, {f[j]}, 5);
        for (std::size_t k = 0; k < 5; ++k) {
            const double a = curves.velocity_mps[k][j], b = alone.velocity_mps[k][0];
            if (std::isnan(b))
                EXPECT_TRUE(std::isnan(a)) << "mode " << k << " at " << f[j] << " Hz";
            else
                EXPECT_NEAR(a, b, 1e-10 * b) << "mode " << k << " at " << f[j] << " Hz";
        }
    }
    for (int threads : {2, 3, 8}) {
        const ModalCurves shared = rayleighDispersion(model, f, 5, threads);
        for (std::size_t k = 0; k < 5; ++k)
            for (std::size_t j = 0; j < f.size(); ++j) {
                const double a = curves.velocity_mps[k][j], b = shared.velocity_mps[k][j];
                EXPECT_TRUE(a == b || (std::isnan(a) && std::isnan(b)))
                    << threads << " threads, mode " << k << " at " << f[j] << " Hz";
            }
    }
}

TEST(ForwardModel, ThirtyLayersMatchTheModelTheyRepeat) {
    // 29 equal sublayers of a 5.8 m layer give the modes of the layer itself.
    const LayeredModel two{{{5.8, 500.0, 150.0, 1800.0}, {0.0, 900.0, 320.0, 2000.0}}};
    LayeredModel split;
    for (int i = 0; i < 29; ++i) split.layers.push_back({0.2, 500.0, 150.0, 1800.0});
    split.layers.push_back(two.layers[1]);
    std::vector<double> f;
    for (int i = 0; i < 40; ++i) f.push_back(2.0 + 2.5 * i);
    const ModalCurves a = rayleighDispersion(two, f, 3), b = rayleighDispersion(split, f, 3);
    for (std::size_t k = 0; k < 3; ++k)
        for (std::size_t j = 0; j < f.size(); ++j) {
            ASSERT_EQ(std::isnan(a.velocity_mps[k][j]), std::isnan(b.velocity_mps[k][j])) << f[j];
            if (!std::isnan(a.velocity_mps[k][j])) {
                EXPECT_NEAR(b.velocity_mps[k][j], a.velocity_mps[k][j], 1e-8 * a.velocity_mps[k][j])
                    << "mode " << k << " at " << f[j] << " Hz";
            }
        }

    // A 30-layer gradient is normally dispersive: every mode slows down as
    // the frequency rises, and the modes never cross.
    LayeredModel gradient;
    for (int i = 0; i < 29; ++i) {
        const double vs = 120.0 + 8.0 * i;
        gradient.layers.push_back({1.0, 2.0 * vs, vs, 1800.0 + 5.0 * i});
    }
    gradient.layers.push_back({0.0, 900.0, 400.0, 2000.0});
    const ModalCurves g = rayleighDispersion(gradient, f, 4);
    for (std::size_t k = 0; k < 4; ++k)
        for (std::size_t j = 1; j < f.size(); ++j) {
            if (std::isnan(g.velocity_mps[k][j - 1])) continue;
            EXPECT_LT(g.velocity_mps[k][j], g.velocity_mps[k][j - 1]) << "mode " << k << " at " << f[j];
            if (k > 0) {
                EXPECT_GT(g.velocity_mps[k][j], g.velocity_mps[k - 1][j]) << f[j];
            }
        }
    EXPECT_FALSE(std::isnan(g.velocity_mps[3].back()));
    expectSameRoots(gradient, 30.0, 0.005, "30-layer gradient");
}

TEST(ForwardModel, ThickLayersAtHighFrequencyStayFinite) {
    // kh in the thousands: without the exponentials taken out the delta
    // matrix would overflow. The fundamental tends to the top layer's
    // Rayleigh velocity, and the modes rise in order.
    const LayeredModel thick{
        {{150.0, 700.0, 200.0, 1900.0}, {400.0, 1200.0, 450.0, 2000.0}, {0.0, 2500.0, 900.0, 2200.0}}};
    const ModalCurves curves = rayleighDispersion(thick, {20.0, 80.0}, 60);
    EXPECT_NEAR(curves.velocity_mps[0][1], sorvane::rayleighVelocity(thick.layers[0]), 1e-9 * 200.0);
    for (std::size_t j = 0; j < 2; ++j)
        for (std::size_t k = 1; k < 60; ++k) {
            ASSERT_FALSE(std::isnan(curves.velocity_mps[k][j])) << k;
            EXPECT_GT(curves.velocity_mps[k][j], curves.velocity_mps[k - 1][j]) << k;
        }
}

TEST(ForwardModel, RefusesBadArguments) {
    const LayeredModel good = swprocessModel(0);
    const std::vector<std::pair<std::vector<double>, int>> bad = {{{10.0, 0.0}, 1},    {{-5.0}, 1},
                                                                  {{std::nan("")}, 1}, {{INFINITY}, 1},
                                                                  {{10.0}, 0},         {{10.0}, 10001}};
    for (const auto &[f, modes] : bad)
        EXPECT_THROW(rayleighDispersion(good, f, modes), std::runtime_error);
    LayeredModel wrong = good;
    wrong.layers[0].vp_mps = 110.0;  // vp/vs below sqrt(4/3)
    try {
        rayleighDispersion(wrong, {10.0}, 1);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(),
                     "layer 1: vp_mps must exceed vs_mps * sqrt(4/3) (Poisson's ratio in (-1, 0.5))");
    }
    EXPECT_TRUE(rayleighDispersion(good, {}, 2).velocity_mps[1].empty());
    // Millions of modes: an error after a bounded search, not a hang.
    try {
        rayleighDispersion(LayeredModel{{{100.0, 400.0, 100.0, 2000.0}, {0.0, 900.0, 400.0, 2000.0}}},
                           {1e7}, 1);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error &e) {
        EXPECT_EQ(
            std::string(e.what()).rfind("the Rayleigh root search needs more than 1000000 samples", 0),
            0u)
            << e.what();
    }
}

TEST(ModelCsv, RefusesBadFilesWithTheFileAndRow) {
    const std::string header = "thickness_m,vp_mps,vs_mps,density_kgm3\n";
    const std::string half = "0,400,200,2000\n";
    struct Case {
        std::string text;
        std::string message;  // after "<path>: "
    };
    const std::vector<Case> cases = {
        {"", "row 1: the header must be \"thickness_m,vp_mps,vs_mps,density_kgm3\""},
        {"h,vp,vs,rho\n" + half, "row 1: the header must be \"thickness_m,vp_mps,vs_mps,density_kgm3\""},
        {header, "no layers after the header"},
        {header + "1,200,100\n" + half, "row 2: expected 4 values, found 3"},
        {header + "1,200,100,2000,5\n" + half, "row 2: expected 4 values, found 5"},
        {header + "1,2OO,100,2000\n" + half, "row 2: vp_mps is not a number: \"2OO\""},
        {header + "1,200,,2000\n" + half, "row 2: vs_mps is not a number: \"\""},
        {header + "1,200,100,nan\n" + half, "row 2: density_kgm3 is not finite"},
        {header + "1,inf,100,2000\n" + half, "row 2: vp_mps is not finite"},
        {header + "1,200,100,1e999\n" + half, "row 2: density_kgm3 is not finite"},
        {header + "-1,200,100,2000\n" + half, "row 2: thickness_m must be positive"},
        {header + "1,200,-100,2000\n" + half, "row 2: vs_mps must be positive"},
        {header + "1,200,100,0\n" + half, "row 2: density_kgm3 must be positive"},
        {header + "1,200,100,2000\n\n0,200,100,2000\n" + half,
         "row 4: thickness_m is 0 above the last layer (only the half-space has thickness 0)"},
        {header + "1,200,100,2000\n5,400,200,2000\n",
         "row 3: the last layer is the half-space and must have thickness_m 0"},
        {header + "1,115,100,2000\n" + half,
         "row 2: vp_mps must exceed vs_mps * sqrt(4/3) (Poisson's ratio in (-1, 0.5))"},
    };
    TempDir dir;
    const std::string path = dir.file("model.csv");
    for (const Case &c : cases) {
        writeFile(path, c.text);
        try {
            sorvane::readModelCsv(path);
            ADD_FAILURE() << "no error for: " << c.text;
        } catch (const std::runtime_error &e) {
            EXPECT_EQ(std::string(e.what()), path + ": " + c.message) << c.text;
        }
    }
    try {
        sorvane::readModelCsv(dir.file("absent.csv"));
        ADD_FAILURE() << "no error for a missing file";
    } catch (const std::runtime_error &e) {
        EXPECT_EQ(std::string(e.what()), "cannot open file " + dir.file("absent.csv"));
    }
}

TEST(ModelCsv, ReadsLayersWithSpacesCarriageReturnsAndOneRow) {
    TempDir dir;
    const std::string path = dir.file("model.csv");
    writeFile(
        path,
        "thickness_m,vp_mps,vs_mps,density_kgm3\r\n 2.5 , 300, 150 ,1800\r\n0,1.2e3,400,2e3\r\n\r\n");
    const LayeredModel model = sorvane::readModelCsv(path);
    ASSERT_EQ(model.layers.size(), 2u);
    EXPECT_EQ(model.layers[0].thickness_m, 2.5);
    EXPECT_EQ(model.layers[0].vs_mps, 150.0);
    EXPECT_EQ(model.layers[1].vp_mps, 1200.0);
    EXPECT_EQ(model.layers[1].density_kgm3, 2000.0);
    writeFile(path, "thickness_m,vp_mps,vs_mps,density_kgm3\n0,400,200,2000\n");
    EXPECT_EQ(sorvane::readModelCsv(path).layers.size(), 1u);
    EXPECT_NEAR(sorvane::poissonRatio(model.layers[1]), 0.4375, 1e-12);
}

}  // namespace
