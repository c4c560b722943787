// A whole figure run in-process beside a whole --ppm run on the same
// generated 24-channel record (24 x 1000 at 1 ms, default limits): read,
// analyse, encode, write. Target: the PNG figure within 3x of the PPM.
//
// Argument 0 of BM_FigureRun: 0 = PNG 1600 x 1000, 1 = SVG, 2 = PDF,
// 3 = PNG with the traces.
//
// Release build, 2-core build machine, CPU time, mean of 5 interleaved:
//
//   run               cairo writes PNG,     libpng level 1 Up,
//                     fonts by name         fonts from their files
//   BM_PpmRun          9.9 ms               10.0 ms
//   PNG               74.4 ms (208 kB)      31.1 ms (237 kB)
//   PNG with traces   92.0 ms (288 kB)      48.7 ms (323 kB)
//   SVG               47.6 ms               48.9 ms
//   PDF               30.4 ms               31.1 ms
//
// Of the PNG run, 16 ms was the encoding (cairo's writer took 58 ms; zlib
// levels 1 to 3, with no filter or Up, all take 15-16.5 ms: zlib itself is
// the floor), 9.5 ms the analysis and 5 ms the drawing. The encoding is now
// ISA-L's igzip at level 1 on the same Up-filtered rows: about 2 ms, for a
// file 3-6 % larger; whole-process ratios are in docs/performance.md
// (bench/vs_ppm.sh). Each figure reads
// its two font files afresh: 0.5-1 ms per figure in a loop like this one.
// Whole processes (perf stat, 30 runs of a small program doing this loop's
// body once) also pay for starting, and the old ones for fontconfig's
// start-up: --ppm 11.5 ms; PNG 86 -> 37 ms (3.2x the PPM), with traces
// 108 -> 55 ms; SVG 59 -> 53 ms; PDF 41 -> 35 ms.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "analysis/analysis.h"
#include "figure/figure.h"
#include "render/render.h"
#include "tools/seg2write.h"

using namespace sorvane;

namespace {

// A temporary file, removed at scope exit.
struct TempFile {
    explicit TempFile(const char *suffix) {
        std::string pattern = std::string("/tmp/sorvane-bench-XXXXXX") + suffix;
        const int fd = mkstemps(&pattern[0], static_cast<int>(std::string(suffix).size()));
        if (fd < 0) throw std::runtime_error("mkstemps failed");
        close(fd);
        path = pattern;
    }
    ~TempFile() { unlink(path.c_str()); }
    std::string path;
};

void BM_PpmRun(benchmark::State &state) {
    TempFile record(".sg2"), image(".ppm");
    writeBytes(record.path, buildSeg2(syntheticGather(GatherShape{})));
    for (auto _ : state) {
        const Seg2Data data = readSeg2(record.path);
        const Analysis analysis = analyse(data, defaultParams(data.sampleInterval));
        writeOutputFile(encodePpm(analysis.dispersion, PaletteType::Turbo, ContrastType::Enhanced),
                        image.path);
    }
}

void BM_FigureRun(benchmark::State &state) {
    const std::int64_t kind = state.range(0);
    FigureOptions options;
    options.format = kind == 1 ? FigureFormat::Svg : kind == 2 ? FigureFormat::Pdf : FigureFormat::Png;
    options.traces = kind == 3;
    const char *extension = kind == 1 ? ".svg" : kind == 2 ? ".pdf" : ".png";
    TempFile record(".sg2"), figure(extension);
    writeBytes(record.path, buildSeg2(syntheticGather(GatherShape{})));
    std::size_t bytes = 0;
    for (auto _ : state) {
        const Seg2Data data = readSeg2(record.path);
        const Analysis analysis = analyse(data, defaultParams(data.sampleInterval));
        const DispersionCurve curve = sampleCurve(arrayLimits(analysis.prepared.offsets));
        const std::string file = renderFigure(
            FigureInput{"sample.sg2", "headers", data, analysis, &curve}, options);
        writeOutputFile(file, figure.path);
        bytes = file.size();
    }
    state.SetLabel(std::string(extension + 1) + (options.traces ? " with traces, " : ", ") +
                   std::to_string(bytes) + " bytes");
}

}  // namespace

BENCHMARK(BM_PpmRun)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FigureRun)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
