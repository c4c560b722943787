// The analysis's sines and cosines give the same bits on every instruction
// set and with either of glibc's variants, and so do the images and curves
// the program writes: forced onto each instruction set the processor runs,
// on any number of threads, and with glibc's variant for processors without
// fused multiply-adds.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "render/render.h"
#include "support.h"

using namespace sorvane;

namespace {

struct IsaName {
    PhaseIsa isa;
    const char *name;
};
const IsaName isas[] = {{PhaseIsa::Scalar, "scalar"},
                        {PhaseIsa::Sse2, "sse2"},
                        {PhaseIsa::Avx, "avx"},
                        {PhaseIsa::Avx512, "avx512"}};

// What glibc runs on an x86-64 without fused multiply-adds.
const char *const withoutFma = "GLIBC_TUNABLES=glibc.cpu.hwcaps=-FMA,-AVX2";

// Phases as the transform and the pick make them (wave number times offset,
// up to some thousands of radians), with zeros, signs, tiny and huge values,
// multiples of pi and the non-numbers.
std::vector<double> manyPhases() {
    std::vector<double> phases = {0.0,
                                  -0.0,
                                  1e-300,
                                  -1e-300,
                                  std::numeric_limits<double>::denorm_min(),
                                  1e-8,
                                  pi,
                                  -pi,
                                  pi / 2,
                                  2 * pi,
                                  1e6 * pi,
                                  1e15,
                                  -1e22,
                                  std::numeric_limits<double>::max(),
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN()};
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> small(-10.0, 10.0), large(-3e4, 3e4);
    for (int i = 0; i < 100000; ++i) phases.push_back(i % 2 ? small(random) : large(random));
    for (int k = -2000; k <= 2000; ++k) phases.push_back(k * pi / 64);
    return phases;
}

struct Factors {
    std::vector<double> cosines, sines;
};

// sinCos over phases[first, first + count) for every count up to 19 at the
// start (the vectors' ends), then over all of them in one call.
Factors factorsOf(const std::vector<double> &phases, PhaseIsa isa) {
    Factors f{std::vector<double>(phases.size()), std::vector<double>(phases.size())};
    std::size_t first = 0;
    for (std::size_t count = 1; count < 20; first += count, ++count)
        sinCos(phases.data() + first, count, f.cosines.data() + first, f.sines.data() + first, isa);
    sinCos(phases.data() + first, phases.size() - first, f.cosines.data() + first,
           f.sines.data() + first, isa);
    return f;
}

// The same bits, or NaN in both: SLEEF's vector and scalar functions give
// NaNs of other signs for an infinite or NaN phase, which no output shows.
bool sameBits(const std::vector<double> &a, const std::vector<double> &b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(double)) != 0 && !(std::isnan(a[i]) && std::isnan(b[i])))
            return false;
    return true;
}

// Units in the last place between two finite values.
double ulps(double value, double reference) {
    const double spacing = std::nextafter(std::fabs(reference), 2.0) - std::fabs(reference);
    return std::fabs(value - reference) / spacing;
}

// Every record of the data folder that the program reads.
std::vector<std::string> records() {
    std::vector<std::string> found;
    for (const char *sub : {"seg2", "masw-benchmarks"}) {
        const std::string folder = dataDir() + "/" + sub;
        if (DIR *dir = opendir(folder.c_str())) {
            while (const dirent *entry = readdir(dir)) {
                const std::string name = entry->d_name;
                for (const char *ending : {".dat", ".seg2", ".sg2"})
                    if (name.size() > std::strlen(ending) &&
                        name.compare(name.size() - std::strlen(ending), std::string::npos, ending) == 0)
                        found.push_back(folder + "/" + name);
            }
            closedir(dir);
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

// The --pgm, --ppm and --curve files of a record, with the exit statuses and
// messages, run with the given environment.
// Written into dir, whose name the messages carry.
std::string outputs(const TempDir &dir, const std::string &record, const std::vector<std::string> &env) {
    RunOptions options;
    options.env = env;
    std::string all;
    for (const char *mode : {"--pgm", "--ppm", "--curve"}) {
        const std::string out = dir.file("out");
        const RunResult run = runSorvane({mode, out, record}, options);
        all += std::string(mode) + " " + std::to_string(run.status) + " " + run.out + run.err + "\n";
        if (run.status == 0) all += readFile(out);
    }
    return all;
}

}  // namespace

// exps and expm1s over values[first, first + count) in the same pattern.
Factors exponentialsOf(const std::vector<double> &values, PhaseIsa isa) {
    Factors f{std::vector<double>(values.size()), std::vector<double>(values.size())};
    std::size_t first = 0;
    for (std::size_t count = 1; count < 20; first += count, ++count) {
        exps(values.data() + first, count, f.cosines.data() + first, isa);
        expm1s(values.data() + first, count, f.sines.data() + first, isa);
    }
    exps(values.data() + first, values.size() - first, f.cosines.data() + first, isa);
    expm1s(values.data() + first, values.size() - first, f.sines.data() + first, isa);
    return f;
}

// The exponentials' arguments: the phases scaled into (-800, 800), which
// covers underflow, overflow and the small values expm1 is for.
std::vector<double> manyExponents() {
    std::vector<double> values = manyPhases();
    for (double &x : values)
        if (std::isfinite(x) && std::fabs(x) > 10.0) x = std::fmod(x, 800.0);
    return values;
}

TEST(Phases, EveryInstructionSetGivesTheScalarBits) {
    const std::vector<double> phases = manyPhases(), exponents = manyExponents();
    const Factors scalar = factorsOf(phases, PhaseIsa::Scalar);
    const Factors scalarExponentials = exponentialsOf(exponents, PhaseIsa::Scalar);
    for (const IsaName &entry : isas) {
        SCOPED_TRACE(entry.name);
        if (!phaseIsaSupported(entry.isa)) {
            std::printf("[  SKIPPED ] %s: not run by this processor\n", entry.name);
            continue;
        }
        const Factors f = factorsOf(phases, entry.isa);
        EXPECT_TRUE(sameBits(f.cosines, scalar.cosines));
        EXPECT_TRUE(sameBits(f.sines, scalar.sines));
        const Factors e = exponentialsOf(exponents, entry.isa);
        EXPECT_TRUE(sameBits(e.cosines, scalarExponentials.cosines)) << "exp";
        EXPECT_TRUE(sameBits(e.sines, scalarExponentials.sines)) << "expm1";
    }
}

// Within an ulp of glibc where the phase is moderate, and cos, sin (not
// swapped); NaN for the non-numbers.
TEST(Phases, CosinesAndSinesToAnUlp) {
    const std::vector<double> phases = manyPhases();
    const Factors f = factorsOf(phases, phaseIsa());
    for (std::size_t i = 0; i < phases.size(); ++i) {
        const double x = phases[i];
        if (!std::isfinite(x)) {
            EXPECT_TRUE(std::isnan(f.cosines[i]) && std::isnan(f.sines[i])) << x;
        } else if (std::fabs(x) < 1e6) {
            ASSERT_LE(ulps(f.cosines[i], std::cos(x)), 1.0) << "cos " << x;
            ASSERT_LE(ulps(f.sines[i], std::sin(x)), 1.0) << "sin " << x;
        }
    }
    EXPECT_EQ(std::memcmp(&f.sines[1], &phases[1], sizeof(double)), 0) << "sin(-0) is -0";
    EXPECT_EQ(portableExp(0.0), 1.0);
    EXPECT_EQ(portableLog(1.0), 0.0);
    EXPECT_LE(ulps(portableExp(-0.0314), std::exp(-0.0314)), 1.0);
    EXPECT_LE(ulps(portableLog(0.00314), std::log(0.00314)), 1.0);
    EXPECT_LE(ulps(portablePow(2.7, 0.37), std::pow(2.7, 0.37)), 1.0);
    const Factors e = exponentialsOf(manyExponents(), phaseIsa());
    const std::vector<double> exponents = manyExponents();
    for (std::size_t i = 0; i < exponents.size(); ++i) {
        const double x = exponents[i];
        if (!std::isfinite(x) || std::fabs(x) > 700.0) continue;
        ASSERT_LE(ulps(e.cosines[i], std::exp(x)), 1.0) << "exp " << x;
        ASSERT_LE(ulps(e.sines[i], std::expm1(x)), 1.0) << "expm1 " << x;
    }
}

TEST(Phases, InstructionSetNames) {
    struct Case {
        const char *text;
        std::optional<PhaseIsa> isa;
    };
    for (const Case &c : {Case{"scalar", PhaseIsa::Scalar},
                          {"sse2", PhaseIsa::Sse2},
                          {"avx", PhaseIsa::Avx},
                          {"avx2", PhaseIsa::Avx},
                          {"avx512", PhaseIsa::Avx512},
                          {"AVX", std::nullopt},
                          {"", std::nullopt},
                          {"avx5", std::nullopt},
                          {nullptr, std::nullopt}})
        EXPECT_EQ(phaseIsaNamed(c.text), c.isa) << (c.text ? c.text : "(null)");
    EXPECT_TRUE(phaseIsaSupported(PhaseIsa::Scalar));
    EXPECT_TRUE(phaseIsaSupported(phaseIsa()));
}

// The program's files are the same forced onto every instruction set, on
// any number of threads and with glibc's variant without fused
// multiply-adds: a generated record, and two real ones when present.
TEST(Phases, FilesAreTheSameOnEveryInstructionSetAndThreadCount) {
    TempDir dir;
    GatherShape shape;
    shape.samples = 2000;
    writeBytes(dir.file("gather.sg2"), buildSeg2(syntheticGather(shape)));
    std::vector<std::string> inputs = {dir.file("gather.sg2")};
    if (haveData("seg2")) {
        inputs.push_back(dataDir() + "/seg2/swprocess__wghs_11.dat");
        inputs.push_back(dataDir() + "/seg2/PyRefra__Rec_00001.seg2");
    }
    for (const std::string &record : inputs) {
        SCOPED_TRACE(record);
        const std::string reference = outputs(dir, record, {"SORVANE_SIMD=scalar", "SORVANE_THREADS=1"});
        EXPECT_NE(reference.find("P6"), std::string::npos);
        for (const IsaName &entry : isas) {
            if (!phaseIsaSupported(entry.isa) || entry.isa == PhaseIsa::Scalar) continue;
            EXPECT_EQ(outputs(dir, record, {std::string("SORVANE_SIMD=") + entry.name}), reference)
                << entry.name;
        }
        for (const char *threads : {"2", "3", "8"})
            EXPECT_EQ(outputs(dir, record, {std::string("SORVANE_THREADS=") + threads}), reference)
                << threads << " threads";
        EXPECT_EQ(outputs(dir, record, {withoutFma}), reference) << withoutFma;
    }
}

namespace {

void writeText(const std::string &path, const std::string &text) {
    writeBytes(path, Bytes(text.begin(), text.end()));
}

// The forward model's and the inversion's files of a three-layer site: its
// first three modes, and the inversion of its fundamental mode.
std::string modelOutputs(const TempDir &dir, const std::vector<std::string> &env) {
    RunOptions options;
    options.env = env;
    std::string all;
    const RunResult modes = runSorvane(
        {"--dispersion", dir.file("modes.csv"), dir.file("model.csv"), "--modes", "3"}, options);
    all += std::to_string(modes.status) + modes.out + modes.err + "\n";
    if (modes.status == 0) all += readFile(dir.file("modes.csv"));
    const std::string out = dir.file("inverted");
    std::remove((out + "/profile.csv").c_str());
    const RunResult inverted = runSorvane({"--invert", out, dir.file("curve.csv")}, options);
    all += std::to_string(inverted.status) + inverted.out + inverted.err + "\n";
    if (inverted.status == 0)
        for (const char *name : {"profile.csv", "models.csv", "fit.csv", "summary.txt"})
            all += readFile(out + "/" + name);
    return all;
}

}  // namespace

// The forward model's exponentials, sines and cosines and the inversion's
// powers come from the same deterministic functions: their files are the
// same on every instruction set, thread count and glibc variant.
TEST(Phases, ForwardModelAndInversionAreTheSameOnEveryInstructionSet) {
    TempDir dir;
    writeText(
        dir.file("model.csv"),
        "thickness_m,vp_mps,vs_mps,density_kgm3\n3,400,150,1800\n7,600,250,1800\n0,900,400,1800\n");
    // Its fundamental mode at 12 frequencies from 8 to 60 Hz, 3 % apart.
    std::string curve = "# a three-layer site\n" + std::string(curveCsvHeader) + "\n";
    RunOptions plain;
    const RunResult truth = runSorvane({"--dispersion", dir.file("truth.csv"), dir.file("model.csv"),
                                        "--fmin", "8", "--fmax", "60", "--df", "4.72727272727"},
                                       plain);
    ASSERT_EQ(truth.status, 0) << truth.err;
    const std::string rows = readFile(dir.file("truth.csv"));
    std::size_t at = rows.find('\n') + 1;
    while (at < rows.size()) {
        const std::size_t end = rows.find('\n', at);
        const std::string row = rows.substr(at, end - at);
        const std::size_t c1 = row.find(','), c2 = row.find(',', c1 + 1);
        const double f = std::stod(row.substr(c1 + 1, c2 - c1 - 1)), v = std::stod(row.substr(c2 + 1));
        char line[200];
        std::snprintf(line, sizeof line, "%.6g,%.6g,%.6g,%.6g,%.6g,0.9,\n", f, v, 0.97 * v, 1.03 * v,
                      v / f);
        curve += line;
        at = end + 1;
    }
    writeText(dir.file("curve.csv"), curve);
    const std::string reference = modelOutputs(dir, {"SORVANE_SIMD=scalar", "SORVANE_THREADS=1"});
    ASSERT_NE(reference.find("Vs30 = "), std::string::npos) << reference;
    for (const IsaName &entry : isas) {
        if (!phaseIsaSupported(entry.isa) || entry.isa == PhaseIsa::Scalar) continue;
        EXPECT_EQ(modelOutputs(dir, {std::string("SORVANE_SIMD=") + entry.name}), reference)
            << entry.name;
    }
    EXPECT_EQ(modelOutputs(dir, {withoutFma}), reference) << withoutFma;
}

// Every real record, with glibc's default variant and without fused
// multiply-adds.
TEST(Phases, RealRecordsAreTheSameWithoutFusedMultiplyAdds) {
    SKIP_WITHOUT_DATA("seg2");
    const std::vector<std::string> all = records();
    TempDir dir;
    ASSERT_GE(all.size(), 30u);
    for (const std::string &record : all)
        EXPECT_EQ(outputs(dir, record, {withoutFma}), outputs(dir, record, {})) << record;
}
