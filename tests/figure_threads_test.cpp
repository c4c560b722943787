// Figures drawn on many threads at once, as a line run does with many
// workers: every figure comes out whole and equal to the one drawn alone,
// and no worker waits for ever on the fonts. A hang fails the test through
// a watchdog rather than stopping the suite.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "figure/figure.h"
#include "support.h"

using namespace sorvane;

TEST(FigureThreads, ManyWorkersDrawTheSameBytesAndNeverHang) {
    GatherShape shape;
    shape.traces = 12;
    shape.samples = 256;
    const Seg2Data record = parseSeg2(buildSeg2(syntheticGather(shape)));
    const Analysis analysis = analyse(record, defaultParams(record.sampleInterval), 1);
    const DispersionCurve curve = sampleCurve(arrayLimits(analysis.prepared.offsets));
    FigureOptions options;
    options.width = minFigureSide;
    options.height = minFigureSide;
    options.traces = true;
    auto figure = [&] {
        return renderFigure(FigureInput{"many.sg2", "headers", record, analysis, &curve}, options);
    };
    const std::string alone = figure();

    const int workers = 64, figuresEach = 3;
    std::vector<std::string> drawn(static_cast<std::size_t>(workers * figuresEach));
    std::mutex mutex;
    std::condition_variable finished;
    int running = workers;
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w)
        threads.emplace_back([&, w] {
            for (int k = 0; k < figuresEach; ++k)
                drawn[static_cast<std::size_t>(w * figuresEach + k)] = figure();
            std::lock_guard<std::mutex> lock(mutex);
            if (--running == 0) finished.notify_one();
        });
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Minutes on a loaded machine under ThreadSanitizer; a deadlock never ends.
        if (!finished.wait_for(lock, std::chrono::minutes(5), [&] { return running == 0; })) {
            std::fprintf(stderr, "%d of %d workers still drawing after 5 minutes: a deadlock\n", running,
                         workers);
            std::_Exit(1);
        }
    }
    for (std::thread &thread : threads) thread.join();
    for (std::size_t i = 0; i < drawn.size(); ++i) EXPECT_TRUE(drawn[i] == alone) << "figure " << i;
}
