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

TEST(Phases, EveryInstructionSetGivesTheScalarBits) {
    const std::vector<double> phases = manyPhases();
    const Factors scalar = factorsOf(phases, PhaseIsa::Scalar);
    for (const IsaName &entry : isas) {
        SCOPED_TRACE(entry.name);
        if (!phaseIsaSupported(entry.isa)) {
            std::printf("[  SKIPPED ] %s: not run by this processor\n", entry.name);
            continue;
        }
        const Factors f = factorsOf(phases, entry.isa);
        EXPECT_TRUE(sameBits(f.cosines, scalar.cosines));
        EXPECT_TRUE(sameBits(f.sines, scalar.sines));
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
