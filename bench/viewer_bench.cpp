// Viewer repaint: the X-free image raster alone, and a full repaint into a
// real window (skipped without a display; run it through tests/with_xvfb.sh).
#include <benchmark/benchmark.h>

#include <vector>

#include "analysis/analysis.h"
#include "tools/seg2write.h"
#include "viewer/viewer.h"

using namespace sorvane;

namespace {

struct Scene {
    Seg2Data record;
    Analysis analysis;
};

const Scene &scene() {
    static const Scene made = [] {
        Scene s;
        s.record = parseSeg2(buildSeg2(syntheticGather(GatherShape{})));
        s.analysis = analyse(s.record, defaultParams(s.record.sampleInterval));
        return s;
    }();
    return made;
}

void BM_ViewerRaster(benchmark::State &state) {
    const Scene &s = scene();
    const ViewerLayout layout = viewerLayout(int(state.range(0)), int(state.range(1)));
    const int width = layout.panelWidth - 1, height = layout.panelHeight - 1;
    std::vector<unsigned long> palette(64);
    for (std::size_t i = 0; i < palette.size(); ++i) palette[i] = 0x10101 * i;
    std::vector<unsigned char> buffer(std::size_t(width) * 4 * std::size_t(height));
    for (auto _ : state) {
        const Dispersion &d = s.analysis.dispersion;
        const std::vector<int> levels = cellLevels(d, ContrastType::Enhanced, 64);
        fillPixels32(levels, d.frequencyCount, d.velocityCount, palette, width, height, buffer.data(),
                     std::size_t(width) * 4);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetLabel(std::to_string(width) + "x" + std::to_string(height) + " image");
}
BENCHMARK(BM_ViewerRaster)->Args({1100, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

// One full repaint, finished on the server (XSync) before the clock stops.
void BM_ViewerRepaint(benchmark::State &state) {
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        state.SkipWithError("no X display (run through tests/with_xvfb.sh)");
        return;
    }
    const Scene &s = scene();
    ViewerState viewer = openViewer(display, "/data/sample.sg2", s.record, s.analysis);
    viewer.windowWidth = int(state.range(0));
    viewer.windowHeight = int(state.range(1));
    XMoveResizeWindow(display, viewer.window.id, 0, 0, unsigned(viewer.windowWidth),
                      unsigned(viewer.windowHeight));
    XSync(display, True);
    for (auto _ : state) {
        redrawViewer(viewer);
        XSync(display, True);
    }
    closeViewer(viewer);
    XCloseDisplay(display);
}
BENCHMARK(BM_ViewerRepaint)->Args({1100, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
