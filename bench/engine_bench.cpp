// The batch engine step by step on generated records of three sizes, and
// beside the transform its floor: the same sine and cosine evaluations alone,
// with nothing else to do, on one thread and on all; those pairs on each
// instruction set and with glibc; the dispersion curve pick on the same
// records.
//
// Sizes (argument 0): 0 = 24 x 1000 at 1 ms, 1 = 48 x 4096 at 0.25 ms,
// 2 = 96 x 16384 at 0.125 ms (3 = 24 x 65536 at 1 ms, for the pick); all
// with the default limits and grid. Threads
// (argument 1, where there is one): 1, or 0 for transformThreads(). Steps
// that may use threads are timed by the wall clock.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "render/render.h"
#include "tools/seg2write.h"

using namespace sorvane;

namespace {

GatherShape sizeSpec(std::int64_t size) {
    GatherShape shape;
    shape.traces = size == 0 || size == 3 ? 24 : size == 1 ? 48 : 96;
    shape.samples = size == 0 ? 1000 : size == 1 ? 4096 : size == 2 ? 16384 : 65536;
    shape.interval = size == 0 || size == 3 ? 0.001 : size == 1 ? 0.00025 : 0.000125;
    return shape;
}

// A temporary file, removed at scope exit.
struct TempFile {
    TempFile() {
        char pattern[] = "/tmp/sorvane-bench-XXXXXX";
        const int fd = mkstemp(pattern);
        if (fd < 0) throw std::runtime_error("mkstemp failed");
        close(fd);
        path = pattern;
    }
    ~TempFile() { unlink(path.c_str()); }
    std::string path;
};

struct Engine {
    Seg2Data record;
    Analysis analysis;
};

Engine engineFor(const Bytes &file) {
    Engine e;
    e.record = parseSeg2(file);
    e.analysis = analyse(e.record, defaultParams(e.record.sampleInterval));
    return e;
}

int threadsArgument(const benchmark::State &state) {
    return state.range(1) == 0 ? transformThreads() : static_cast<int>(state.range(1));
}

void label(benchmark::State &state, const Engine &e, int threads = 1) {
    state.SetLabel(std::to_string(e.record.traces.size()) + " traces, fftSize " +
                   std::to_string(e.analysis.prepared.fftSize) + ", grid " +
                   std::to_string(e.analysis.grid.frequencyCount) + "x" +
                   std::to_string(e.analysis.grid.velocityCount) + ", " + std::to_string(threads) +
                   (threads == 1 ? " thread" : " threads"));
}

void BM_ReadSeg2(benchmark::State &state) {
    const Bytes file = buildSeg2(syntheticGather(sizeSpec(state.range(0))));
    TempFile temp;
    writeBytes(temp.path, file);
    for (auto _ : state) benchmark::DoNotOptimize(readSeg2(temp.path));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}

void BM_PrepareData(benchmark::State &state) {
    const Engine e = engineFor(buildSeg2(syntheticGather(sizeSpec(state.range(0)))));
    const int threads = threadsArgument(state);
    label(state, e, threads);
    for (auto _ : state)
        benchmark::DoNotOptimize(prepareData(e.record, e.analysis.limits.fmax, threads));
}

void BM_PhaseShift(benchmark::State &state) {
    const Engine e = engineFor(buildSeg2(syntheticGather(sizeSpec(state.range(0)))));
    const int threads = threadsArgument(state);
    label(state, e, threads);
    for (auto _ : state)
        benchmark::DoNotOptimize(phaseShift(e.analysis.prepared, e.analysis.limits,
                                            e.analysis.grid.frequencyCount,
                                            e.analysis.grid.velocityCount, threads));
    state.SetItemsProcessed(state.iterations() * e.analysis.grid.frequencyCount *
                            e.analysis.grid.velocityCount *
                            static_cast<std::int64_t>(e.record.traces.size()));
}

// The phases of column c of the grid, at the transform's own arguments.
std::vector<double> columnPhases(const Engine &e, int c) {
    const int nf = e.analysis.grid.frequencyCount, nv = e.analysis.grid.velocityCount;
    const AnalysisParams &l = e.analysis.limits;
    const double omega = 2.0 * pi * axisValue(l.fmin, l.fmax, nf, c);
    std::vector<double> phases;
    for (int r = 0; r < nv; ++r) {
        const double k = omega / axisValue(l.vmin, l.vmax, nv, r);
        for (double x : e.analysis.prepared.offsets) phases.push_back(k * x);
    }
    return phases;
}

// The sines and cosines of column c, summed so that none is left out: with
// glibc's sin and cos when glibc is set, else sinCos on isa.
double sinCosColumn(const Engine &e, int c, PhaseIsa isa, bool glibc = false) {
    const std::vector<double> phases = columnPhases(e, c);
    double sum = 0.0;
    if (glibc) {
        for (double p : phases) sum += std::cos(p) + std::sin(p);
        return sum;
    }
    std::vector<double> cosines(phases.size()), sines(phases.size());
    sinCos(phases.data(), phases.size(), cosines.data(), sines.data(), isa);
    for (std::size_t i = 0; i < phases.size(); ++i) sum += cosines[i] + sines[i];
    return sum;
}

// nf x nv x N sine and cosine evaluations, one column at a time shared out
// among the threads the way the transform shares its columns: the
// transform's floor.
void BM_SinCosFloor(benchmark::State &state) {
    const Engine e = engineFor(buildSeg2(syntheticGather(sizeSpec(state.range(0)))));
    const int threads = threadsArgument(state);
    label(state, e, threads);
    const int nf = e.analysis.grid.frequencyCount;
    std::vector<double> sums(static_cast<std::size_t>(nf));
    const PhaseIsa isa = phaseIsa();
    for (auto _ : state) {
        forEachIndex(sums.size(), threads,
                     [&](std::size_t c) { sums[c] = sinCosColumn(e, static_cast<int>(c), isa); });
        benchmark::DoNotOptimize(sums.data());
    }
    state.SetItemsProcessed(state.iterations() * nf * e.analysis.grid.velocityCount *
                            static_cast<std::int64_t>(e.record.traces.size()));
}

// The sine and cosine pairs of the 24 x 1000 grid on one thread (343 200),
// by instruction set (argument 0: scalar, sse2, avx, avx512), and with
// glibc's sin and cos (argument 4) for comparison.
void BM_SinCosBy(benchmark::State &state) {
    const Engine e = engineFor(buildSeg2(syntheticGather(sizeSpec(0))));
    const PhaseIsa isas[] = {PhaseIsa::Scalar, PhaseIsa::Sse2, PhaseIsa::Avx, PhaseIsa::Avx512};
    const bool glibc = state.range(0) == 4;
    const PhaseIsa isa = glibc ? PhaseIsa::Scalar : isas[state.range(0)];
    if (!phaseIsaSupported(isa)) {
        state.SkipWithError("not run by this processor");
        return;
    }
    const char *names[] = {"scalar", "sse2", "avx", "avx512", "glibc"};
    state.SetLabel(names[state.range(0)]);
    const int nf = e.analysis.grid.frequencyCount;
    for (auto _ : state) {
        double sum = 0.0;
        for (int c = 0; c < nf; ++c) sum += sinCosColumn(e, c, isa, glibc);
        benchmark::DoNotOptimize(sum);
    }
}

// The dispersion curve from the record: padded spectra, then the pick
// (argument 1: threads as for the other steps). Size 3 is 24 x 65536 at 1 ms.
void BM_PickCurve(benchmark::State &state) {
    const Engine e = engineFor(buildSeg2(syntheticGather(sizeSpec(state.range(0)))));
    const int threads = threadsArgument(state);
    label(state, e, threads);
    std::size_t points = 0;
    for (auto _ : state) {
        const DispersionCurve curve = pickCurve(e.record, e.analysis.limits, threads);
        points = curve.points.size();
        benchmark::DoNotOptimize(curve);
    }
    state.counters["points"] = static_cast<double>(points);
}

void BM_WritePpm(benchmark::State &state) {
    const Engine e = engineFor(buildSeg2(syntheticGather(sizeSpec(state.range(0)))));
    const Dispersion &d = e.analysis.dispersion;
    label(state, e);
    TempFile temp;
    for (auto _ : state) writePpm(d, temp.path, PaletteType::Turbo, ContrastType::Enhanced);
}

}  // namespace

BENCHMARK(BM_ReadSeg2)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrepareData)
    ->ArgsProduct({{0, 1, 2}, {1, 0}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PhaseShift)->ArgsProduct({{0, 1, 2}, {1, 0}})->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SinCosFloor)
    ->ArgsProduct({{0, 1, 2}, {1, 0}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SinCosBy)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PickCurve)
    ->ArgsProduct({{0, 1, 2, 3}, {1, 0}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WritePpm)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
