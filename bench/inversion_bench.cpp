// The inversion of one curve of 36 points (a four-layer site with a
// water table at 2 m) on one thread and on every core, and the forward
// model it calls per evaluated model; the counter "models/s" gives the
// forward evaluations per second of wall time.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "inversion/inversion.h"

namespace {

using sorvane::InversionData;
using sorvane::LayeredModel;

// The swprocess benchmark model 1 (masw-benchmarks/README.md).
LayeredModel site() {
    return LayeredModel{{{2.0, 360.0, 80.0, 1800.0},
                         {4.0, 1000.0, 120.0, 1800.0},
                         {8.0, 1400.0, 180.0, 1800.0},
                         {0.0, 1400.0, 360.0, 1800.0}}};
}

// Its fundamental mode at 36 frequencies from 3 to 85 Hz, 3 % deviation.
InversionData curve() {
    InversionData data;
    for (int i = 0; i < 36; ++i) data.frequency_hz.push_back(3.0 * std::pow(85.0 / 3.0, i / 35.0));
    data.velocity_mps = sorvane::rayleighDispersion(site(), data.frequency_hz, 1).velocity_mps[0];
    for (double v : data.velocity_mps) data.sigma_mps.push_back(0.03 * v);
    return data;
}

// Argument: the number of threads, 0 for every core.
void invert(benchmark::State &state) {
    const InversionData data = curve();
    sorvane::InversionOptions options;
    options.waterTable_m = 2.0;
    options.threads = static_cast<int>(state.range(0));
    std::size_t evaluated = 0;
    for (auto _ : state) {
        const sorvane::InversionResult result = sorvane::invertCurve(data, options);
        evaluated += result.evaluated;
        benchmark::DoNotOptimize(result.vs30Median);
    }
    state.counters["models/s"] = benchmark::Counter(static_cast<double>(evaluated),
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(invert)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// One evaluation's forward model: mode 0 of the site at the 36 frequencies.
void forward(benchmark::State &state) {
    const InversionData data = curve();
    const LayeredModel model = site();
    for (auto _ : state)
        benchmark::DoNotOptimize(sorvane::rayleighDispersion(model, data.frequency_hz, 1));
}
BENCHMARK(forward)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
