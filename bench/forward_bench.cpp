// The Rayleigh forward model on a five-layer profile: one curve of 100
// frequencies, the fundamental alone and the first three modes. A
// JIT-compiled Python forward model takes about 1 ms for the same work.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "inversion/inversion.h"

namespace {

using sorvane::LayeredModel;

// A normally dispersive soil profile over stiffer ground.
LayeredModel fiveLayers() {
    return LayeredModel{{{2.0, 400.0, 150.0, 1800.0},
                         {4.0, 600.0, 200.0, 1850.0},
                         {6.0, 1500.0, 250.0, 1900.0},
                         {10.0, 1700.0, 300.0, 2000.0},
                         {0.0, 2000.0, 450.0, 2100.0}}};
}

// 100 frequencies spaced evenly in log between 3 and 100 Hz.
std::vector<double> frequencies() {
    std::vector<double> f;
    for (int i = 0; i < 100; ++i) f.push_back(3.0 * std::pow(100.0 / 3.0, i / 99.0));
    return f;
}

// Arguments: the number of modes, the number of threads.
void modes(benchmark::State &state) {
    const LayeredModel model = fiveLayers();
    const std::vector<double> f = frequencies();
    for (auto _ : state) {
        benchmark::DoNotOptimize(sorvane::rayleighDispersion(model, f, static_cast<int>(state.range(0)),
                                                             static_cast<int>(state.range(1))));
    }
}
BENCHMARK(modes)->Args({1, 1})->Args({3, 1})->Args({1, 2})->Args({3, 2})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
